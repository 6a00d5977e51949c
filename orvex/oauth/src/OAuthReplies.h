// The texts the browser login reads from outside, apart from its sockets: the redirect's request
// line and URL, and the token endpoint's JSON answer (declared in OAuth.h). The two checks below
// serve both the listener and the pasted URL.
#pragma once

#include <string>

namespace orvex::oauth {

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool valid_utf8(const std::string& text);
// The code of `url`, whose "state" must be `state`. Throws OAuthError (AuthCodeBadUri,
// AuthCodeNotFound, AuthStateMismatch).
std::string code_with_state(const std::string& url, const std::string& state);

}  // namespace orvex::oauth
