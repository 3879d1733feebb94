// Values that several windows of the desktop program share.
#ifndef QUILLMARK_QT_GUICONSTANTS_H
#define QUILLMARK_QT_GUICONSTANTS_H

// The mark of an invalid entry, until the user edits or focuses it.
static const char STYLE_INVALID[] = "background:#FF8080";

#endif
