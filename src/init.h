// Node start-up and shutdown.
#ifndef QUILLMARK_INIT_H
#define QUILLMARK_INIT_H

void HandleSIGTERM(int);
void HandleSIGHUP(int);

#endif
