/*
 * Sends HTTP requests through a libcurl that is loaded at run time. Client::make checks that the
 * library and the certificate file can be used; send and download both go through perform, which
 * sets up a new handle, blocks the calling thread until the transfer ends and turns failures into
 * messages. Meanwhile libcurl calls on_header, on_body and on_progress, which share one Transfer
 * on perform's stack. An answer with an error status such as 404 is still a Response, not a
 * failure.
 */
#include "platform/http.hpp"

#include <curl/curl.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

namespace platform::http {
namespace {

// libcurl is opened by the first client rather than linked: with what it pulls in (TLS, LDAP,
// SSH, RTMP) it is some twenty libraries that every start would load and relocate before the
// window, for requests that come later and off the main thread.
struct Curl {
    // The types come from curl's own header, so calls through these pointers are checked against
    // the real signatures. They stay null until bind_symbol fills them; call through them only
    // when trouble is empty.
    decltype(&curl_global_init) global_init = nullptr;
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_perform) easy_perform = nullptr;
    decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_slist_append) slist_append = nullptr;
    decltype(&curl_slist_free_all) slist_free_all = nullptr;
    std::string trouble;  // why it could not be used; empty when it can
};

// The pointer type is deduced from the field being filled, so name and field have to be paired
// correctly by the caller; dlsym cannot tell a mismatch.
template <typename Function>
bool bind_symbol(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(::dlsym(library, name));
    return function != nullptr;
}

// Opened and set up once per process, and never closed: its handles live in other threads.
const Curl& curl() {
    // Initialising a static is thread-safe: threads that arrive together wait for one load. A
    // failure is kept as well, so it is not retried in this process.
    static const Curl loaded = [] {
        Curl api;
        // RTLD_NOW resolves the library's functions here, so a broken installation shows up as
        // trouble instead of ending the process in the middle of a request.
        void* library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            const char* why = ::dlerror();
            api.trouble = std::string("the HTTP library could not be loaded: ") + (why ? why : "libcurl.so.4");
            return api;
        }
        if (!(bind_symbol(library, "curl_global_init", api.global_init) && bind_symbol(library, "curl_easy_init", api.easy_init) &&
              bind_symbol(library, "curl_easy_setopt", api.easy_setopt) &&
              bind_symbol(library, "curl_easy_perform", api.easy_perform) &&
              bind_symbol(library, "curl_easy_getinfo", api.easy_getinfo) &&
              bind_symbol(library, "curl_easy_strerror", api.easy_strerror) &&
              bind_symbol(library, "curl_easy_cleanup", api.easy_cleanup) &&
              bind_symbol(library, "curl_slist_append", api.slist_append) &&
              bind_symbol(library, "curl_slist_free_all", api.slist_free_all))) {
            api.trouble = "the HTTP library lacks a function this program uses";
            return api;
        }
        if (CURLcode code = api.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) api.trouble = api.easy_strerror(code);
        return api;
    }();
    return loaded;
}

// The state of one request, reached by the callbacks through their user pointer. They run inside
// easy_perform on the same thread, so it needs no lock.
struct Transfer {
    Response response;
    std::stop_token stop;
    std::uint64_t limit = default_answer_limit;
    std::uint64_t received = 0;
    int file = -1;         // where a 2xx body goes; -1 keeps it in memory
    long status = 0;       // of the status line being answered, read before its body
    // libcurl reports a refused body only as a write error; this records that the size was the
    // reason, and which limit applied.
    std::optional<std::uint64_t> passed;  // the limit the answer went past
    std::string write_error;
};

// write() may take only part of the data, so the loop goes on from where it stopped and retries
// after a signal. A result of zero is reported as an I/O error, since repeating it could loop
// forever.
bool write_all(int file, const char* data, std::size_t size, std::string& error) {
    while (size > 0) {
        ssize_t written = ::write(file, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            error = std::string("couldn't write the answer: ") + std::strerror(written < 0 ? errno : EIO);
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Returning less than it was given ends the transfer, so a hostile server's endless answer
// costs no more than the limit.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    std::size_t bytes = size * count;
    // Only a 2xx body reaches the file. The text of a 404 goes to memory instead, where
    // default_answer_limit caps it even if the request allows a larger download.
    bool to_file = transfer->file >= 0 && transfer->status >= 200 && transfer->status <= 299;
    std::uint64_t limit = to_file ? transfer->limit : std::min(transfer->limit, default_answer_limit);
    // Comparing with the room left avoids a sum that could overflow. With a limit of 100 and 90
    // received, 10 more bytes pass and 11 are refused. The min keeps the subtraction from wrapping
    // below zero.
    if (bytes > limit - std::min(limit, transfer->received)) {
        transfer->passed = limit;
        return 0;
    }
    transfer->received += bytes;
    if (!to_file) {
        transfer->response.body.append(data, bytes);
        return bytes;
    }
    // Returning 0 makes libcurl give up; perform then reports write_error rather than curl's
    // general message.
    return write_all(transfer->file, data, bytes, transfer->write_error) ? bytes : 0;
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && text[start] == ' ') ++start;
    return text.substr(start);
}

// libcurl passes one header line per call, with its line ending but without a terminating null, so
// the text is copied by length. Any return value other than the full size would abort the
// transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    std::string line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) {
        // A new status line starts a new set of headers (after a 100 Continue, say).
        transfer->response.headers.clear();
        transfer->response.reason.clear();
        // In "HTTP/1.1 404 Not Found" the spaces are at 8 and 12: strtol reads 404 from position 9
        // and the reason is "Not Found". HTTP/2 sends no reason, which leaves it empty for
        // status_text to fill.
        auto first = line.find(' ');
        auto second = first == std::string::npos ? std::string::npos : line.find(' ', first + 1);
        transfer->status = first == std::string::npos ? 0 : std::strtol(line.c_str() + first + 1, nullptr, 10);
        if (second != std::string::npos) transfer->response.reason = trimmed(line.substr(second + 1));
        return size * count;
    }
    // Splitting at the first colon keeps later ones in the value, as in a Location with a full
    // address. The blank line that ends the headers has no colon and is skipped; repeated headers
    // are kept as separate entries.
    auto colon = line.find(':');
    if (colon != std::string::npos)
        transfer->response.headers.emplace_back(trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
    return size * count;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(user);
    // A nonzero result makes libcurl end with CURLE_ABORTED_BY_CALLBACK. A stop takes effect at
    // the next progress call, not at the instant it is requested.
    return transfer->stop.stop_requested() ? 1 : 0;
}

// A handle can exist only after the library loaded, so easy_cleanup is set whenever this runs.
struct EasyDeleter {
    void operator()(CURL* handle) const { curl().easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl().slist_free_all(list); }
};

}  // namespace

// Shared by both size checks, so the caller sees the same words whether the announced length or
// the counted bytes went past the limit.
std::string too_large(std::uint64_t limit) {
    return "the answer was larger than " + std::to_string(limit) + " bytes";
}

std::string standard_reason(long status) {
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 413: return "Payload Too Large";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    // An unlisted status has no words, and status_text then gives the bare number, "418" for
    // example.
    default: return {};
    }
}

std::string Response::status_text() const {
    // The server's own reason wins over the table.
    std::string words = reason.empty() ? standard_reason(status) : reason;
    return words.empty() ? std::to_string(status) : std::to_string(status) + " " + words;
}

std::expected<Client, std::string> Client::make(Settings settings) {
    // The library is set up once per process; later clients reuse that.
    if (const auto& api = curl(); !api.trouble.empty()) return std::unexpected(api.trouble);
    // Opening the file once reports a wrong path when the client is made, rather than as a TLS
    // failure on a later request.
    if (!settings.ca_file.empty()) {
        if (std::FILE* file = std::fopen(settings.ca_file.c_str(), "rb")) std::fclose(file);
        else return std::unexpected("can't read the certificate authorities in " + settings.ca_file);
    }
    return Client(std::move(settings));
}

// The -1 means no file, so the whole body is collected in Response::body.
std::expected<Response, std::string> Client::send(const Request& request, std::stop_token stop) const {
    return perform(request, -1, std::move(stop));
}

// The descriptor stays the caller's: it is written from its current position and not closed here.
// After a failure, bytes already written remain in the file.
std::expected<Response, std::string> Client::download(const Request& request, int file, std::stop_token stop) const {
    return perform(request, file, std::move(stop));
}

std::expected<Response, std::string> Client::perform(const Request& request, int file, std::stop_token stop) const {
    const Curl& api = curl();
    if (!api.trouble.empty()) return std::unexpected(api.trouble);
    // Each request gets its own handle, so no option or connection carries over from an earlier
    // one.
    std::unique_ptr<CURL, EasyDeleter> handle(api.easy_init());
    if (!handle) return std::unexpected(std::string("the HTTP client could not start a request"));
    CURL* easy = handle.get();

    Transfer transfer;
    transfer.stop = std::move(stop);
    transfer.limit = request.answer_limit;
    transfer.file = file;
    char error_text[CURL_ERROR_SIZE] = {};

    std::unique_ptr<curl_slist, ListDeleter> headers;
    auto add_header = [&](const std::string& line) { headers.reset(api.slist_append(headers.release(), line.c_str())); };
    if (!request.bearer.empty()) add_header("Authorization: Bearer " + request.bearer);
    if (request.json) add_header("Content-Type: application/json");
    add_header("Accept: application/json");
    // No "Expect: 100-continue" pause before a body.
    add_header("Expect:");

    api.easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    api.easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect is handed back as it is, with its Location header, so the bearer token goes only
    // to the address the caller named.
    api.easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    api.easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    api.easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings_.ca_file.empty()) api.easy_setopt(easy, CURLOPT_CAINFO, settings_.ca_file.c_str());
    // Without this libcurl may use SIGALRM for its timeouts, which does not work reliably in a
    // program with several threads.
    api.easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // This limit covers the whole transfer including the body, so a large download needs a
    // generous value; libcurl takes zero as no limit.
    api.easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(settings_.whole_limit.count()));
    api.easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connect_limit.count()));
    api.easy_setopt(easy, CURLOPT_USERAGENT, settings_.user_agent.c_str());
    api.easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text);
    // An announced length past the limit ends the transfer before any of the body is read.
    if (request.answer_limit <= static_cast<std::uint64_t>(INT64_MAX))
        api.easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.answer_limit));
    // An answer may come without an announced length, chunked for instance, so on_body counts the
    // bytes that really arrive as well.
    api.easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    api.easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    api.easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    api.easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    api.easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
    api.easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
    // Progress calls are off by default; without this line on_progress would not run and a stop
    // request would go unseen.
    api.easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    api.easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());

    if (request.method == "GET") {
        api.easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "POST") {
        api.easy_setopt(easy, CURLOPT_POST, 1L);
    } else {
        api.easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    const std::string empty;
    // CURLOPT_POSTFIELDS keeps the pointer and does not copy, so the body must be a reference to a
    // string that outlives easy_perform; both choices here do.
    const std::string& body = request.json ? *request.json : empty;
    // A POST without JSON still gets an explicit body of length 0, because libcurl would otherwise
    // try to read one through its read callback, by default from standard input.
    if (request.json || request.method == "POST") {
        api.easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
        api.easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }

    CURLcode code = api.easy_perform(easy);
    // The recorded causes are checked before the general code, because a passed limit and a failed
    // write both arrive as the same curl write error.
    if (transfer.passed) return std::unexpected(too_large(*transfer.passed));
    if (code == CURLE_FILESIZE_EXCEEDED) return std::unexpected(too_large(request.answer_limit));
    if (!transfer.write_error.empty()) return std::unexpected(transfer.write_error);
    if (code == CURLE_ABORTED_BY_CALLBACK) return std::unexpected(std::string("the request was stopped"));
    if (code != CURLE_OK) {
        std::string text = api.easy_strerror(code);
        // The buffer often says more than the code's fixed text, such as the host that failed; it
        // is added only when it differs.
        if (error_text[0] != '\0' && std::strcmp(error_text, text.c_str()) != 0) text += ": " + std::string(error_text);
        return std::unexpected(text);
    }
    api.easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &transfer.response.status);
    return std::move(transfer.response);
}

}  // namespace platform::http
