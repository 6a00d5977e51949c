// Key exchange cost on the client: its thread's CPU time (CLOCK_THREAD_CPUTIME_ID) for one
// handshake against a server on another thread over loopback, against the reference of the work
// it cannot avoid: two BN_mod_exp in the 768-bit group, one RSA-2048 SHA-1 verify and six
// HMAC-SHA1. Goal: at most 1.5x.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <time.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <cstdio>
#include <thread>

#include "keyexchange.pb.h"
#include "orvex/core/src/connection/Handshake.h"

using namespace orvex::core;
namespace asio = boost::asio;
namespace kx = orvex::protocol::keyexchange;

namespace {

// Runs the client's handshake against a blocking server thread and charges only the client's
// thread for it. handshake_bench makes one RSA key: serve signs its challenges with it, and the
// client is given the modulus from modulus_of to check them against. Once the server thread has
// ended, reference_seconds repeats the bare cryptography with the same key. Both figures come from
// the calling thread's processor clock, which stands still while that thread sleeps in a socket
// read, so the server's signing and the waiting stay out.
double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Returns the modulus as big-endian bytes without leading zeros, 256 of them for a 2048-bit key.
// OpenSSL allocates the number because n starts as null, so it has to be freed here.
std::vector<std::uint8_t> modulus_of(EVP_PKEY* key) {
    BIGNUM* n = nullptr;
    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(BN_num_bytes(n)));
    BN_bn2bin(n, out.data());
    BN_free(n);
    return out;
}

// EVP_PKEY_sign takes a finished digest, not the message, so the data is hashed first; naming
// SHA-1 on the context makes the PKCS#1 padding record which hash it was. The 256-byte buffer fits
// a 2048-bit key exactly.
std::string sign_sha1(EVP_PKEY* key, const std::string& data) {
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    EVP_PKEY_sign_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha1());
    std::string sig(256, '\0');
    std::size_t len = sig.size();
    EVP_PKEY_sign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len, digest, sizeof digest);
    EVP_PKEY_CTX_free(ctx);
    return sig;
}

// One server-side key exchange on a blocking socket: read the hello, answer a signed challenge,
// read the client's answer.
void serve(asio::ip::tcp::socket socket, EVP_PKEY* key) {
    // Two leading bytes, then a four-byte big-endian length that counts these six bytes too. With
    // 0, 0, 1, 0 in the length the packet has 256 bytes, and 250 remain to be read.
    std::vector<std::uint8_t> head(6);
    asio::read(socket, asio::buffer(head));
    std::vector<std::uint8_t> hello((std::size_t{head[2]} << 24 | std::size_t{head[3]} << 16 | std::size_t{head[4]} << 8 | head[5]) - 6);
    asio::read(socket, asio::buffer(hello));
    const DhLocalKeys server = DhLocalKeys::generate(system_random());
    kx::APResponseMessage response;
    auto* challenge = response.mutable_challenge();
    auto* dh = challenge->mutable_login_crypto_challenge()->mutable_diffie_hellman();
    const std::string gs(server.public_key().begin(), server.public_key().end());
    dh->set_gs(gs);
    dh->set_server_signature_key(0);
    dh->set_gs_signature(sign_sha1(key, gs));
    // Calling the mutable accessor is enough to mark a submessage as present, so these three are
    // sent although they are empty.
    challenge->mutable_fingerprint_challenge();
    challenge->mutable_pow_challenge();
    challenge->mutable_crypto_challenge();
    challenge->set_server_nonce(std::string(16, 'n'));
    const std::string body = response.SerializeAsString();
    std::string packet(4, '\0');
    // The length counts its own four bytes, and only its low two are filled in, so body and header
    // together must stay below 65536. A body of 600 bytes gives 604, sent as 0, 0, 0x02, 0x5c.
    packet[2] = static_cast<char>((body.size() + 4) >> 8);
    packet[3] = static_cast<char>(body.size() + 4);
    packet += body;
    asio::write(socket, asio::buffer(packet));
    std::vector<std::uint8_t> len(4);
    asio::read(socket, asio::buffer(len));
    // The client's answer has the same four-byte header, of which the low two bytes are used. It
    // is read to its end but its content is not examined.
    std::vector<std::uint8_t> rest((std::size_t{len[2]} << 8 | len[3]) - 4);
    asio::read(socket, asio::buffer(rest));
}

// Returns the mean processor seconds of one round. Keys, numbers and the signature are prepared
// before the clock starts; the verify context is made anew in each round and so is counted.
double reference_seconds(EVP_PKEY* key, int rounds) {
    const DhLocalKeys a = DhLocalKeys::generate(system_random());
    std::vector<std::uint8_t> exponent(95, 0x7b);
    const std::string gs(96, '\x42');
    const std::string sig = sign_sha1(key, gs);
    std::vector<std::uint8_t> packets(600, 0x33);
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM *p = BN_bin2bn(dh_prime().data(), 96, nullptr), *g = BN_new(), *e = BN_bin2bn(exponent.data(), 95, nullptr),
           *r = BN_new();
    BN_set_word(g, 2);
    // Makes BN_mod_exp take its constant-time path, which costs more than the ordinary one, as is
    // usual for a secret exponent.
    BN_set_flags(e, BN_FLG_CONSTTIME);
    const double start = thread_cpu_seconds();
    for (int i = 0; i < rounds; ++i) {
        BN_mod_exp(r, g, e, p, ctx);
        // Raises the first result again, in place of a peer's public value: one exponentiation for
        // the own public key, one for the shared secret.
        BN_mod_exp(r, r, e, p, ctx);
        unsigned char digest[SHA_DIGEST_LENGTH];
        SHA1(reinterpret_cast<const unsigned char*>(gs.data()), gs.size(), digest);
        EVP_PKEY_CTX* v = EVP_PKEY_CTX_new(key, nullptr);
        EVP_PKEY_verify_init(v);
        EVP_PKEY_CTX_set_rsa_padding(v, RSA_PKCS1_PADDING);
        EVP_PKEY_CTX_set_signature_md(v, EVP_sha1());
        EVP_PKEY_verify(v, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(), digest, sizeof digest);
        EVP_PKEY_CTX_free(v);
        unsigned char mac[20];
        unsigned int n = 0;
        for (int k = 0; k < 6; ++k) HMAC(EVP_sha1(), exponent.data(), 96, packets.data(), packets.size(), mac, &n);
    }
    const double took = thread_cpu_seconds() - start;
    BN_free(p), BN_free(g), BN_free(e), BN_free(r), BN_CTX_free(ctx);
    (void)a;
    return took / rounds;
}

}  // namespace

void handshake_bench() {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    const auto modulus = modulus_of(key);
    constexpr int rounds = 100;
    asio::io_context io;
    // Port 0 lets the system choose a free port, which the client reads back from local_endpoint.
    // The acceptor listens as soon as it is built, so the client may connect before the server
    // thread reaches accept.
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    std::thread server([&] {
        // Serves exactly as many connections as the client loop opens, one after another; with
        // unequal counts the join below would wait forever or a client would go unanswered.
        for (int i = 0; i < rounds; ++i) serve(acceptor.accept(), key);
    });
    double client = 0;
    for (int i = 0; i < rounds; ++i) {
        // A context whose run has returned is stopped, so each handshake gets a new one.
        asio::io_context client_io;
        asio::ip::tcp::socket socket(client_io);
        socket.connect(acceptor.local_endpoint());
        HandshakeOptions options;
        options.server_key = modulus;
        // Taken after the connect, so the TCP set-up is left out, while starting the coroutine and
        // running it to its end are counted.
        const double start = thread_cpu_seconds();
        asio::co_spawn(client_io, [&]() -> asio::awaitable<void> {
            ApConnection c = co_await handshake(std::move(socket), options);
        }, [](std::exception_ptr e) { if (e) std::rethrow_exception(e); });
        client_io.run();
        client += thread_cpu_seconds() - start;
    }
    server.join();
    const double reference = reference_seconds(key, rounds);
    std::printf("key exchange: client thread %.3f ms CPU, reference %.3f ms; ratio %.2f (goal <= 1.5)\n",
                client / rounds * 1e3, reference * 1e3, client / rounds / reference);
    EVP_PKEY_free(key);
}
