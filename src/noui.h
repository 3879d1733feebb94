// The console handlers of the user-interface signals, for a front end
// without windows: messages go to the log and to standard error, and every
// question gets a fixed answer. The desktop program connects its own.
#ifndef QUILLMARK_NOUI_H
#define QUILLMARK_NOUI_H

#include "support/compat.h"

#include <string>

// Writes "<caption>: <message>" to the log and to standard error. The
// caption is "Error", "Warning" or "Information" for exactly those preset
// styles, else the given one. Answers false: no box, so never Ok.
bool noui_ThreadSafeMessageBox(const std::string& message, const std::string& caption, unsigned int style);
// Pays any fee without asking.
bool noui_ThreadSafeAskFee(int64 nFeeRequired);
void noui_InitMessage(const std::string& message);

// Connects the three handlers above to uiInterface.
void noui_connect();

#endif
