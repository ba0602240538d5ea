/*
 * Turns a YAML file into the page's TLS paths and login table, and checks Basic login headers
 * against that table. load_web_config() reads the text and hands it to parse_web_config(), which
 * throws InputError at the first thing it refuses. certificate_dates_problem() opens the
 * configured certificate again, only to compare its dates with the given time. In BasicAuth,
 * allows() looks for the header's digest among those that passed lately, and only on a miss
 * decodes it and runs verify(); a success is then stored for the next request.
 */
#include "live/web_config.h"

#include <crypt.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <yaml-cpp/yaml.h>

#include "json_file.h"

namespace vh {

using tool::InputError;

namespace {

// A scalar of the file, or a clear refusal naming where it is.
std::string scalar(const std::string& file, const YAML::Node& node, const std::string& where) {
    // A key with nothing after it is a YAML null, not a scalar, so it is refused here too.
    if (!node.IsScalar() || node.Scalar().empty())
        throw InputError(file + ": " + where + " must be a non-empty string");
    return node.Scalar();
}

// The keys of a mapping, each one of `known`.
void only_known(const std::string& file, const YAML::Node& map, const std::string& where,
                const std::set<std::string>& known) {
    // The prefix in `where` carries its own dot, so a stray key reads as "tls_server_config.name";
    // at the top level it is empty.
    for (const auto& entry : map) {
        const std::string key = entry.first.Scalar();
        if (known.count(key) == 0) {
            std::string list;
            for (const std::string& k : known) list += (list.empty() ? "" : ", ") + k;
            throw InputError(file + ": " + where + key + ": unknown key (this server reads " +
                             list + ")");
        }
    }
}

// Opens the file only to learn whether it can be opened; what it contains is not looked at.
void readable(const std::string& file, const std::string& key, const std::string& path) {
    std::ifstream in(path);
    if (!in) throw InputError(file + ": " + key + " " + path + ": " + std::strerror(errno));
}

}  // namespace

// The whole string must match: 7 characters such as "$2y$10$" and 53 more, 60 in all. The cost
// alternatives cover 04 to 09, 10 to 29, then 30 and 31.
bool is_bcrypt_hash(const std::string& hash) {
    static const std::regex pattern(R"(\$2[aby]\$(0[4-9]|[12][0-9]|3[01])\$[./A-Za-z0-9]{53})");
    return std::regex_match(hash, pattern);
}

WebConfig parse_web_config(const std::string& text, const std::string& file,
                           const std::string& directory) {
    YAML::Node root;
    try {
        root = YAML::Load(text);
    } catch (const YAML::Exception& e) {
        // The parser counts lines from zero, an editor from one.
        throw InputError(file + ": line " + std::to_string(e.mark.line + 1) + ": " + e.msg);
    }
    WebConfig config;
    config.file = file;
    if (root.IsNull()) return config;  // an empty file: plain HTTP, no login
    if (!root.IsMap()) throw InputError(file + ": is not a mapping of tls_server_config and basic_auth_users");
    only_known(file, root, "", {"tls_server_config", "basic_auth_users"});
    // With the directory "/etc/app", "server.crt" becomes "/etc/app/server.crt". Absolute paths
    // stay as they are, and with an empty directory a relative path is left to the working
    // directory.
    const auto resolved = [&directory](const std::string& path) {
        std::filesystem::path p(path);
        if (p.is_relative() && !directory.empty()) p = std::filesystem::path(directory) / p;
        return p.string();
    };
    if (const YAML::Node tls = root["tls_server_config"]) {
        if (!tls.IsMap()) throw InputError(file + ": tls_server_config must be a mapping");
        only_known(file, tls, "tls_server_config.", {"cert_file", "key_file"});
        // WebConfig::tls() looks at cert_file alone, so a certificate without its key must not get
        // past this point.
        if (!tls["cert_file"] || !tls["key_file"])
            throw InputError(file + ": tls_server_config needs both cert_file and key_file");
        config.cert_file = resolved(scalar(file, tls["cert_file"], "tls_server_config.cert_file"));
        config.key_file = resolved(scalar(file, tls["key_file"], "tls_server_config.key_file"));
        readable(file, "tls_server_config.cert_file", config.cert_file);
        readable(file, "tls_server_config.key_file", config.key_file);
    }
    if (const YAML::Node users = root["basic_auth_users"]) {
        if (!users.IsMap()) throw InputError(file + ": basic_auth_users must be a mapping of user to bcrypt hash");
        for (const auto& entry : users) {
            const std::string user = entry.first.Scalar();
            // allows() splits the login at its first colon, so a name with a colon in it could
            // never log in.
            if (user.empty() || user.find(':') != std::string::npos)
                throw InputError(file + ": basic_auth_users: \"" + user + "\" is not a user name (no colon, not empty)");
            const std::string hash = scalar(file, entry.second, "basic_auth_users." + user);
            if (!is_bcrypt_hash(hash))
                throw InputError(file + ": basic_auth_users." + user +
                                 ": not a bcrypt hash ($2y$, $2b$ or $2a$, cost 04 to 31)");
            config.users[user] = hash;
        }
    }
    return config;
}

namespace {

// A certificate's time as the console says it: "2026-01-02 00:00:00 UTC".
std::string utc_text(const ASN1_TIME* time) {
    std::tm tm{};
    if (ASN1_TIME_to_tm(time, &tm) != 1) return "(a time that cannot be read)";
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return text;
}

}  // namespace

std::string certificate_dates_problem(const WebConfig& web, std::time_t now) {
    if (!web.tls()) return "";
    const std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_file(web.cert_file.c_str(), "r"),
                                                       &BIO_free);
    const std::unique_ptr<X509, decltype(&X509_free)> cert(
        in ? PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr) : nullptr, &X509_free);
    // A failed open or parse leaves entries in this thread's OpenSSL error queue, where a later
    // call's error check could take them for its own.
    ERR_clear_error();
    if (!cert) return "";
    const std::string where = web.file + ": tls_server_config.cert_file " + web.cert_file + ": ";
    const ASN1_TIME* until = X509_get0_notAfter(cert.get());
    const ASN1_TIME* from = X509_get0_notBefore(cert.get());
    // X509_cmp_time() gives -1 for a time earlier than or equal to `now`, 1 for a later one and 0
    // when it cannot read the time. A certificate ending exactly now therefore counts as expired,
    // and an unreadable time brings no message from either test.
    if (X509_cmp_time(until, &now) < 0)
        return where + "expired on " + utc_text(until) +
               "; clients that check it refuse the page until it is renewed";
    if (X509_cmp_time(from, &now) > 0)
        return where + "not valid before " + utc_text(from) +
               " (is this machine's clock right?); clients that check it refuse the page until then";
    return "";
}

WebConfig load_web_config(const std::string& file) {
    std::ifstream in(file);
    if (!in) throw InputError(file + ": cannot be read: " + std::strerror(errno));
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) throw InputError(file + ": cannot be read");
    // A bare file name has an empty parent path, which parse_web_config() takes as no directory to
    // put in front.
    return parse_web_config(text.str(), file, std::filesystem::path(file).parent_path().string());
}

namespace {

using Digest = std::array<unsigned char, SHA256_DIGEST_LENGTH>;

// Taken over the header exactly as sent: the same login with "basic" for "Basic" has another
// digest and is remembered separately.
Digest header_digest(const std::string& header) {
    Digest digest{};
    SHA256(reinterpret_cast<const unsigned char*>(header.data()), header.size(), digest.data());
    return digest;
}

}  // namespace

// The logins that passed, behind a mutex of their own, which is held for the list work only. An
// expired entry stays until its login passes again or newer ones push it out.
struct BasicAuth::Remembered {
    struct Entry {
        Digest digest;
        Clock::time_point passed;
    };
    mutable std::mutex lock;
    std::deque<Entry> entries;  // oldest first

    bool holds(const Digest& digest, Clock::time_point now) const {
        std::lock_guard<std::mutex> hold(lock);
        for (const Entry& entry : entries)
            if (CRYPTO_memcmp(entry.digest.data(), digest.data(), digest.size()) == 0)
                return now >= entry.passed && now - entry.passed < kRememberFor;
        return false;
    }

    void add(const Digest& digest, Clock::time_point now) {
        std::lock_guard<std::mutex> hold(lock);
        // A login that passes again moves to the back with its new time, so it is not stored twice
        // and is not the next to be pushed out.
        for (auto it = entries.begin(); it != entries.end(); ++it)
            if (CRYPTO_memcmp(it->digest.data(), digest.data(), digest.size()) == 0) {
                entries.erase(it);
                break;
            }
        entries.push_back({digest, now});
        if (entries.size() > kRemembered) entries.pop_front();
    }
};

BasicAuth::BasicAuth(std::map<std::string, std::string> users)
    : users_(std::move(users)), remembered_(std::make_unique<Remembered>()) {}

// Defined here because unique_ptr needs the complete Remembered type to delete it, and the header
// only declares it.
BasicAuth::~BasicAuth() = default;

bool BasicAuth::verify(const std::string& user, const std::string& password) const {
    // An unknown user is checked against a known user's hash, so that both
    // take as long (and fail).
    const auto found = users_.find(user);
    // Needs at least one user, or begin() has nothing to point at; allows() returns before this
    // when there are none.
    const std::string& hash = found != users_.end() ? found->second : users_.begin()->second;
    crypt_data data;
    std::memset(&data, 0, sizeof data);
    // The stored hash doubles as the setting: crypt_r() reads the variant, cost and salt from it
    // and returns a full hash string to compare. A failure comes back as null or as a string
    // starting with '*'.
    const char* computed = crypt_r(password.c_str(), hash.c_str(), &data);
    if (computed == nullptr || computed[0] == '*') return false;
    const std::size_t length = std::strlen(computed);
    const bool same =
        length == hash.size() && CRYPTO_memcmp(computed, hash.data(), length) == 0;
    // Wiped only after the comparison, because `computed` points into this structure.
    OPENSSL_cleanse(&data, sizeof data);
    // An unknown user fails even with the password that belongs to the borrowed hash.
    return same && found != users_.end();
}

// With no users configured this is false, while allows() is true.
bool BasicAuth::remembered(const std::string& header, Clock::time_point now) const {
    return enabled() && remembered_->holds(header_digest(header), now);
}

bool BasicAuth::allows(const std::string& header, Clock::time_point now) {
    if (!enabled()) return true;
    const Digest digest = header_digest(header);
    if (remembered_->holds(digest, now)) return true;
    // "Basic BASE64(user:password)", the scheme in any case.
    if (header.size() < 6 || !std::equal(header.begin(), header.begin() + 6, "basic ",
                                         [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; }))
        return false;
    std::string encoded = header.substr(6);
    // If only spaces follow the scheme, find_first_not_of() gives npos and everything is erased,
    // which the empty test below refuses.
    encoded.erase(0, encoded.find_first_not_of(' '));
    while (!encoded.empty() && encoded.back() == ' ') encoded.pop_back();
    // Base64 comes in groups of four characters. The upper limit keeps the decoded text to 3072
    // bytes and the length well inside an int.
    if (encoded.empty() || encoded.size() % 4 != 0 || encoded.size() > 4096) return false;
    std::string decoded(encoded.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&decoded[0]),
                                  reinterpret_cast<const unsigned char*>(encoded.data()),
                                  static_cast<int>(encoded.size()));
    if (n < 0) return false;
    std::size_t size = static_cast<std::size_t>(n);
    // EVP_DecodeBlock() counts padding as decoded zero bytes, so one is taken off for each
    // trailing '='. "YTo=" decodes to 3 bytes, and 2 remain: "a:".
    for (std::size_t i = encoded.size(); i > 0 && encoded[i - 1] == '=' && size > 0; --i) --size;
    decoded.resize(size);
    // Only the first colon separates, so a password may contain more: "a:b:c" is user "a" with
    // password "b:c".
    const std::size_t colon = decoded.find(':');
    if (colon == std::string::npos) return false;
    const std::string user = decoded.substr(0, colon);
    std::string password = decoded.substr(colon + 1);
    OPENSSL_cleanse(decoded.data(), decoded.size());
    const bool passed = verify(user, password);
    OPENSSL_cleanse(password.data(), password.size());
    // Failures are not stored, so a wrong password costs a bcrypt each time. The time kept is the
    // caller's `now`, taken before the bcrypt ran.
    if (passed) remembered_->add(digest, now);
    return passed;
}

}  // namespace vh
