// orvex benchmarks: build/bench/orvex_bench [codec|handshake|http|dispatch|request|dealer|metadata|connect|decode] (all when none
// named).
#include <cstring>

// Runs the benchmark named by the first argument, or each in turn; the functions live in the
// sibling sources and are declared here by hand, so a new one needs a declaration and a line in
// main.
void codec_bench();
void handshake_bench();
void http_bench();
void dispatch_bench();
void request_bench();
void dealer_bench();
void metadata_bench();
void connect_bench();
void decode_bench();

int main(int argc, char** argv) {
    // The count is tested first, so a missing argument is never compared. A name that matches none
    // runs nothing and still exits with 0.
    auto wanted = [&](const char* name) { return argc < 2 || std::strcmp(argv[1], name) == 0; };
    if (wanted("codec")) codec_bench();
    if (wanted("handshake")) handshake_bench();
    if (wanted("http")) http_bench();
    if (wanted("dispatch")) dispatch_bench();
    if (wanted("request")) request_bench();
    if (wanted("dealer")) dealer_bench();
    if (wanted("metadata")) metadata_bench();
    if (wanted("connect")) connect_bench();
    if (wanted("decode")) decode_bench();
}
