#!/usr/bin/env bash
# Installs what is needed, builds the release configuration and starts the
# desktop program on its default data directory.
set -euo pipefail
cd "$(dirname "$0")/.."

./contrib/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)"

if [[ -x build/src/qt/quillmark-qt ]]; then
  exec build/src/qt/quillmark-qt "$@"
fi
echo "The desktop program (quillmark-qt) is not built yet: this stage of the"
echo "project holds the node library, its tests and its benchmarks only."
