#include "support/version.h"

// Name, build and date of this client; the name also goes into the peer
// sub-version text.
const std::string CLIENT_NAME("Tavisol");
const std::string CLIENT_BUILD("v0.8.7.5-unk-beta");
const std::string CLIENT_DATE("2018-05-01 16:35:27 -0700");
