#pragma once

// The X server going away, or one of our connections to it breaking. Xlib's
// own answer is to end the process at once (status 1) from inside the call
// that found the broken connection, which would leave the file being recorded
// without its index. Here the program gets to finish what can be finished
// first.
//
// Xlib calls the handler on the thread whose call met the break, from inside
// that call, with that connection's lock held when Xlib's thread support is on.
// Only two kinds of thread talk to X here: the main thread (the toolkit's
// connection, and the short-lived ones of the monitor lookups and the window
// pick) and the screen worker (the recorder's own connection, which no other
// thread uses while the worker runs).
// - On the main thread the finish runs inside the handler, and the process
//   then ends. The finish may stop the capture workers and write the file: the
//   screen worker never waits for the toolkit's connection or for the main
//   thread, so it either reaches its stop check or meets the break itself and
//   parks (below). The finish must not touch a widget or an X connection: the
//   toolkit's is the broken one, and its lock may be held right here.
// - Any other thread parks: it tells the program, then blocks for good inside
//   the handler. It cannot finish the recording (a thread cannot join itself,
//   and the main thread may be inside the stop at that very moment), and it
//   must not return into Xlib either: once Xlib has marked a connection
//   broken, the next request on it can overflow its request buffer, and
//   libXext's requests then write through a null pointer. A parked thread
//   holds no lock of ours and only its own connection's, which nobody may
//   use, close or join afterwards.

// Installs, once, the handler for a broken connection. `finish` runs on the
// main thread just before the process ends with status 1; it must not touch
// the toolkit or any X connection. `parked` runs on any other thread that
// meets a break, inside Xlib, just before that thread parks; it may only hand
// the news on (an atomic flag, g_idle_add). Call on the main thread after
// gtk_init, which installs the toolkit's own handler: ours replaces it, since
// there is one handler for the whole process.
void watch_for_display_loss(void (*finish)(), void (*parked)());
