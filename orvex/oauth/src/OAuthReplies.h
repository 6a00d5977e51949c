// The texts the browser login reads from outside, apart from its sockets: the redirect's request
// line and URL, and the token endpoint's JSON answer (declared in OAuth.h). The check below
// serves both the listener and the pasted URL.
#pragma once

#include <string>

namespace orvex::oauth {

// The code of `url`, whose "state" must be `state`. Throws OAuthError (AuthCodeBadUri,
// AuthCodeNotFound, AuthStateMismatch).
std::string code_with_state(const std::string& url, const std::string& state);

}  // namespace orvex::oauth
