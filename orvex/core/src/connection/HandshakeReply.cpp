/*
 * Checks the access point's reply without touching a socket. packet_body_size validates the
 * announced length before the body is read; read_ap_response then parses the body and returns the
 * Diffie-Hellman value once its RSA signature has been verified. Failures of the size and the
 * signature are thrown as invalid-data I/O errors that carry a HandshakeError.
 */
#include "orvex/core/src/connection/HandshakeReply.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <memory>

#include "keyexchange.pb.h"
#include "orvex/core/src/connection/ProtobufIo.h"
#include "orvex/core/src/error/IoError.h"

namespace orvex::core {

namespace kx = orvex::protocol::keyexchange;

namespace {

struct ReplyBnFree {
    void operator()(BIGNUM* b) const noexcept { BN_free(b); }
};
using ReplyBn = std::unique_ptr<BIGNUM, ReplyBnFree>;

// A modulus of the wrong length, a key that cannot be built and a signature that does not match
// all end in this same error.
[[noreturn]] void verification_failed() {
    throw Error(IoError(IoCategory::InvalidData,
                        std::make_shared<const HandshakeError>(HandshakeError::Case::VerificationFailed)));
}

// RSASSA-PKCS1-v1_5 with SHA-1 over `gs` under (modulus, 65537).
void verify_signature(std::span<const std::uint8_t> modulus, const std::string& gs, const std::string& signature) {
    // An empty modulus, which is what a missing or malformed build setting yields, fails here, so
    // no handshake succeeds without a configured key.
    if (modulus.size() != 256) verification_failed();
    ReplyBn n(BN_bin2bn(modulus.data(), static_cast<int>(modulus.size()), nullptr));
    ReplyBn e(BN_new());
    if (!n || !e) throw std::bad_alloc();
    BN_set_word(e.get(), 65537);
    std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> build(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
    // The builder keeps pointers to the numbers and copies them in OSSL_PARAM_BLD_to_param, so n
    // and e must live at least until that call.
    OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n.get());
    OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e.get());
    std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(build.get()), OSSL_PARAM_free);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> from(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr),
                                                                    EVP_PKEY_CTX_free);
    EVP_PKEY* raw = nullptr;
    if (!params || !from || EVP_PKEY_fromdata_init(from.get()) != 1 ||
        EVP_PKEY_fromdata(from.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        verification_failed();
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(raw, EVP_PKEY_free);

    unsigned char digest[SHA_DIGEST_LENGTH];
    // EVP_PKEY_verify expects the digest and not the message, so the hash is made here; the digest
    // type set on the context below must match it.
    SHA1(reinterpret_cast<const unsigned char*>(gs.data()), gs.size(), digest);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                   EVP_PKEY_CTX_free);
    if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha1()) != 1 ||
        EVP_PKEY_verify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                        digest, sizeof digest) != 1)
        verification_failed();
}

}  // namespace

std::string HandshakeError::display() const {
    switch (case_) {
    case Case::InvalidKeyLength: return "invalid key length";
    case Case::VerificationFailed: return "server key verification failed";
    // The size is meaningful for this case alone; the others leave it at its default of 0.
    case Case::PacketSize: return "invalid handshake packet size " + std::to_string(size_);
    }
    return {};
}

std::string HandshakeError::debug() const {
    switch (case_) {
    case Case::InvalidKeyLength: return "InvalidLength";
    case Case::VerificationFailed: return "VerificationFailed";
    case Case::PacketSize: return "PacketSize(" + std::to_string(size_) + ")";
    }
    return {};
}

std::string read_ap_response(std::span<const std::uint8_t> body, std::span<const std::uint8_t> server_key) {
    kx::APResponseMessage response;
    parse(response, body);
    const auto& challenge = response.challenge().login_crypto_challenge().diffie_hellman();
    verify_signature(server_key, challenge.gs(), challenge.gs_signature());
    // challenge refers into the local response, so the value is returned as a copy.
    return challenge.gs();
}

std::size_t packet_body_size(std::uint64_t size) {
    // The size includes its own four bytes, and the lower bound keeps the subtraction below from
    // wrapping: 4 gives an empty body, 65536 gives 65532, and 3 throws.
    if (size < 4 || size > 65536)
        throw Error(IoError(IoCategory::InvalidData,
                            std::make_shared<const HandshakeError>(HandshakeError::Case::PacketSize, size)));
    return static_cast<std::size_t>(size - 4);
}

}  // namespace orvex::core
