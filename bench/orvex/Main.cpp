// orvex benchmarks: build/bench/orvex_bench.
void codec_bench();
void handshake_bench();

int main() {
    codec_bench();
    handshake_bench();
}
