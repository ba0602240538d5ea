#pragma once
// The live page's web configuration (--http-config FILE, or http-config in
// a site file), in the format Prometheus exporters read for theirs:
//
//   tls_server_config:
//     cert_file: server.crt      # PEM, the certificate (chain) served
//     key_file: server.key       # PEM, its private key
//   basic_auth_users:
//     operator: $2y$10$...       # bcrypt hash of the password
//
// Either part may be left out; relative paths are relative to the file's
// folder. Unknown keys, a hash that is not bcrypt, or a certificate or key
// that cannot be read are refused with one line naming the file and what is
// wrong.

#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <string>

namespace vh {

struct WebConfig {
    std::string file;       // as given
    std::string cert_file;  // resolved; empty: plain HTTP
    std::string key_file;
    std::map<std::string, std::string> users;  // user -> bcrypt hash; empty: no login

    bool tls() const { return !cert_file.empty(); }
};

// Throws tool::InputError "FILE: what is wrong".
WebConfig parse_web_config(const std::string& text, const std::string& file,
                           const std::string& directory);
WebConfig load_web_config(const std::string& file);

// The served certificate's dates against `now`: empty while it is valid,
// else one line saying what is wrong, "FILE: tls_server_config.cert_file
// PATH: expired on 2026-01-02 00:00:00 UTC; ...", or not valid before a time
// yet. Said, not refused: the run goes on (see docs/gateway.md). A
// certificate that cannot be read gives nothing here; loading it tells why.
std::string certificate_dates_problem(const WebConfig& web, std::time_t now);

// Whether `hash` is a bcrypt hash as libxcrypt reads it: $2a$, $2b$ or $2y$,
// a cost of 04 to 31, and 53 characters of salt and digest.
bool is_bcrypt_hash(const std::string& hash);

// Checks user and password against the configured users: the password's
// bcrypt through libxcrypt, compared in constant time. An unknown user costs
// a bcrypt too, so timing tells no user names. A header that passed is
// remembered for kRememberFor (by the SHA-256 of the whole header, never the
// password itself) so that a logged-in page's many requests cost no bcrypt;
// at most kRemembered of them, the oldest forgotten first. Safe to call
// from several threads: the bcrypt runs outside the lock.
class BasicAuth {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kRemembered = 64;
    static constexpr std::chrono::minutes kRememberFor{10};

    explicit BasicAuth(std::map<std::string, std::string> users);
    ~BasicAuth();
    BasicAuth(const BasicAuth&) = delete;
    BasicAuth& operator=(const BasicAuth&) = delete;

    bool enabled() const { return !users_.empty(); }
    // `header`: the Authorization header's value ("Basic BASE64").
    // Whether it passed within kRememberFor before `now`: a SHA-256, never a
    // bcrypt.
    bool remembered(const std::string& header, Clock::time_point now) const;
    // Whether it names a user and that user's password (a bcrypt unless
    // remembered); one that does is remembered from `now`.
    bool allows(const std::string& header, Clock::time_point now = Clock::now());

private:
    bool verify(const std::string& user, const std::string& password) const;

    std::map<std::string, std::string> users_;
    struct Remembered;
    std::unique_ptr<Remembered> remembered_;
};

}  // namespace vh
