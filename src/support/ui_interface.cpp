/*
 * Defines the one signal hub that the whole process shares.
 */
#include "support/ui_interface.h"

CClientUIInterface uiInterface;
