// ondrel_spotify: the Spotify plugin program. Commands arrive one JSON line at a time on
// descriptor 0, events leave on descriptor 1, log lines on descriptor 2 and PCM on descriptor 3.
#include "ondrel_spotify/src/main/Process.h"

int main(int argc, char** argv) { ondrel_spotify::run_plugin(argc, argv); }
