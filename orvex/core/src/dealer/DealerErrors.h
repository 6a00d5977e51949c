// The dealer's registration and start-up errors.
#pragma once

#include <memory>
#include <string>

#include "orvex/core/src/error/Error.h"

namespace orvex::core {

// Built only through the factories, which keep one rule: inner_ is set for LaunchFailure and null
// for the other two. display() and debug() dereference it in that case without a check.
class DealerError final : public ErrorSource {
public:
    enum class Variant { BuilderNotAvailable, LaunchFailure, CouldNotSetDealer };
    static DealerError builder_not_available() { return DealerError(Variant::BuilderNotAvailable, nullptr); }
    static DealerError launch_failure(Error e) { return DealerError(Variant::LaunchFailure, std::make_shared<Error>(std::move(e))); }
    static DealerError could_not_set_dealer() { return DealerError(Variant::CouldNotSetDealer, nullptr); }
    Variant variant() const noexcept { return variant_; }
    ErrorKind error_kind() const noexcept { return ErrorKind::FailedPrecondition; }
    std::string display() const override {
        switch (variant_) {
        case Variant::BuilderNotAvailable: return "Builder wasn't available";
        case Variant::LaunchFailure: return "Websocket couldn't be started because: " + inner_->display();
        case Variant::CouldNotSetDealer: return "Failed to set dealer";
        }
        // Reached only if variant_ holds no listed enumerator. The switch has no default label,
        // which lets a compiler point out a new variant that lacks a text.
        return {};
    }
    std::string debug() const override {
        switch (variant_) {
        case Variant::BuilderNotAvailable: return "BuilderNotAvailable";
        case Variant::LaunchFailure: return "LaunchFailure(" + inner_->debug() + ")";
        case Variant::CouldNotSetDealer: return "CouldNotSetDealer";
        }
        return {};
    }
    // Exposes the launch error as the cause, so a caller can follow the chain; null for the
    // variants without one.
    std::shared_ptr<const ErrorSource> source() const override { return inner_; }

private:
    DealerError(Variant v, std::shared_ptr<const Error> inner) : variant_(v), inner_(std::move(inner)) {}
    Variant variant_;
    std::shared_ptr<const Error> inner_;
};

// Carries no state: its kind and texts are fixed. It shares the Aborted kind with the
// already-handled case of AddHandlerError.
class HandlerMapError final : public ErrorSource {
public:
    ErrorKind error_kind() const noexcept { return ErrorKind::Aborted; }
    std::string display() const override { return "request was already handled"; }
    std::string debug() const override { return "AlreadyHandled"; }
};

// One flag separates the two cases, and kind and texts all follow from it. The uri is kept only
// for the invalid case and is empty otherwise.
class AddHandlerError final : public ErrorSource {
public:
    static AddHandlerError already_handled() { return AddHandlerError(true, {}); }
    static AddHandlerError invalid_uri(std::string uri) { return AddHandlerError(false, std::move(uri)); }
    ErrorKind error_kind() const noexcept { return already_ ? ErrorKind::Aborted : ErrorKind::InvalidArgument; }
    std::string display() const override {
        return already_ ? "There is already a handler for the given uri" : "The specified uri " + uri_ + " is invalid";
    }
    std::string debug() const override { return already_ ? "AlreadyHandled" : "InvalidUri(" + debug_quote(uri_) + ")"; }

private:
    AddHandlerError(bool already, std::string uri) : already_(already), uri_(std::move(uri)) {}
    bool already_;
    std::string uri_;
};

// The display text leaves the uri out; only debug() shows it, quoted. For the uri in a log, use
// debug().
class SubscriptionError final : public ErrorSource {
public:
    explicit SubscriptionError(std::string uri) : uri_(std::move(uri)) {}
    ErrorKind error_kind() const noexcept { return ErrorKind::InvalidArgument; }
    std::string display() const override { return "The specified uri is invalid"; }
    std::string debug() const override { return "InvalidUri(" + debug_quote(uri_) + ")"; }

private:
    std::string uri_;
};

}  // namespace orvex::core
