/*
 * Holds the one definition of the prefix that main.h declares.
 */
#include "main.h"

const std::string strMessageMagic = "Quillmark Signed Message:\n";
