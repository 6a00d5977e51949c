// The Spotify plugin's benchmarks: build/bench/spotify_bench [browse|play] (both when none named).
#include <cstring>

void browse_bench();
void play_bench();

int main(int argc, char** argv) {
    auto wanted = [&](const char* name) { return argc < 2 || std::strcmp(argv[1], name) == 0; };
    if (wanted("browse")) browse_bench();
    if (wanted("play")) play_bench();
}
