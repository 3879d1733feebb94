#!/usr/bin/env bash
# Installs what is needed, builds the release configuration and starts the
# desktop program on its default data directory; arguments go to it.
set -euo pipefail
cd "$(dirname "$0")/.."

./contrib/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)" --target quillmark-qt
exec build/src/qt/quillmark-qt "$@"
