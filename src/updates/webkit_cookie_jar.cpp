// The carry on the calling web view's own cookie store. Cookie requests are answered by the
// web view on the main thread; the command waits for each answer on its runtime thread.
#include "tallowcreek_desktop_lib/session_carry.hpp"

#include "tallowcreek_desktop_lib/shell.hpp"

#include "config/identity.hpp"
#include "platform/runtime.hpp"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <memory>

namespace tallowcreek_desktop_lib {
namespace {

using namespace std::chrono_literals;
// A cookie request that is not answered in this time is taken as failed, so a window that
// went away never leaves the command waiting.
constexpr auto answer_limit = 10s;

// There is no default case; a policy outside the three named ones falls through to unset.
carry::SameSite same_site_of(SoupSameSitePolicy policy) {
    switch (policy) {
        case SOUP_SAME_SITE_POLICY_NONE: return carry::SameSite::none;
        case SOUP_SAME_SITE_POLICY_LAX: return carry::SameSite::lax;
        case SOUP_SAME_SITE_POLICY_STRICT: return carry::SameSite::strict;
    }
    return carry::SameSite::unset;
}

// Copies everything out of the soup cookie, which stays with the caller and may be freed right
// afterwards. libsoup can return null for a text field, and std::string must not be built from
// null, so null becomes empty.
carry::Cookie from_soup(SoupCookie* soup) {
    carry::Cookie cookie;
    auto text = [](const char* value) { return value ? std::string(value) : std::string(); };
    cookie.name = text(soup_cookie_get_name(soup));
    cookie.value = text(soup_cookie_get_value(soup));
    cookie.domain = text(soup_cookie_get_domain(soup));
    cookie.path = text(soup_cookie_get_path(soup));
    // A session cookie has no expiry, and the field then stays unset. to_soup reads that the same
    // way, so such a cookie remains a session cookie on the way back.
    if (GDateTime* expires = soup_cookie_get_expires(soup)) cookie.expires = g_date_time_to_unix(expires);
    cookie.secure = soup_cookie_get_secure(soup);
    cookie.http_only = soup_cookie_get_http_only(soup);
    cookie.same_site = same_site_of(soup_cookie_get_same_site_policy(soup));
    return cookie;
}

// A cookie built for the store; the store's own expiry holds the cookie's maximum age.
SoupCookie* to_soup(const carry::Cookie& cookie) {
    // A maximum age of -1 makes a session cookie; the block below replaces that when an expiry is
    // known. An empty path becomes "/", which covers the whole host. The caller frees the result
    // with soup_cookie_free.
    SoupCookie* soup = soup_cookie_new(cookie.name.c_str(), cookie.value.c_str(), cookie.domain.c_str(),
                                       cookie.path.empty() ? "/" : cookie.path.c_str(), -1);
    if (cookie.expires) {
        GDateTime* expires = g_date_time_new_from_unix_utc(*cookie.expires);
        soup_cookie_set_expires(soup, expires);
        // The cookie keeps its own hold on the time, so the one created here is released.
        g_date_time_unref(expires);
    }
    soup_cookie_set_secure(soup, cookie.secure);
    if (cookie.http_only) soup_cookie_set_http_only(soup, TRUE);
    switch (cookie.same_site) {
        case carry::SameSite::none: soup_cookie_set_same_site_policy(soup, SOUP_SAME_SITE_POLICY_NONE); break;
        case carry::SameSite::lax: soup_cookie_set_same_site_policy(soup, SOUP_SAME_SITE_POLICY_LAX); break;
        case carry::SameSite::strict: soup_cookie_set_same_site_policy(soup, SOUP_SAME_SITE_POLICY_STRICT); break;
        // Leaves the policy as soup_cookie_new set it.
        case carry::SameSite::unset: break;
    }
    return soup;
}

// Takes ownership of the error and frees it, so callers must not use it afterwards. The message is
// copied first because it belongs to the error. Null is accepted and gives the fixed text.
std::string error_text(GError* error) {
    std::string text = error && error->message ? error->message : "the web view gave no reason";
    if (error) g_error_free(error);
    return text;
}

// Turns WebKit's asynchronous cookie calls into blocking ones. cookies, set and remove each wait
// in ask, so they must not be called on the main thread: the answer is delivered there, and a
// blocked main thread would only run into the time limit.
class WebViewCookieJar final : public carry::CookieJar {
public:
    WebViewCookieJar(platform::App& app, std::string label) : app_(app), label_(std::move(label)) {}

    std::expected<std::vector<carry::Cookie>, std::string> cookies(const std::string& url) override {
        using Got = std::expected<std::vector<carry::Cookie>, std::string>;
        // The address is captured by value, because the request can start after a timed-out call
        // has already returned.
        return ask<Got>([url](WebKitCookieManager* manager, std::shared_ptr<typename platform::OneShot<Got>::Sender> send) {
            webkit_cookie_manager_get_cookies(
                manager, url.c_str(), nullptr,
                [](GObject* source, GAsyncResult* result, gpointer data) {
                    // Takes back the heap-allocated pointer that was passed as user data, so it is
                    // freed on both the error and the success path.
                    std::unique_ptr<std::shared_ptr<typename platform::OneShot<Got>::Sender>> sender(
                        static_cast<std::shared_ptr<typename platform::OneShot<Got>::Sender>*>(data));
                    GError* error = nullptr;
                    GList* list = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
                    if (error) {
                        (*sender)->send(std::unexpected(error_text(error)));
                        return;
                    }
                    // A null list without an error means there are no cookies for the address, and
                    // gives an empty vector rather than a failure.
                    std::vector<carry::Cookie> found;
                    for (GList* at = list; at; at = at->next) found.push_back(from_soup(static_cast<SoupCookie*>(at->data)));
                    // Frees the list and its cookies, which the finish call handed over. from_soup
                    // has copied what is needed by now.
                    g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
                    (*sender)->send(std::move(found));
                },
                new std::shared_ptr<typename platform::OneShot<Got>::Sender>(std::move(send)));
        });
    }

    std::expected<void, std::string> set(const carry::Cookie& cookie) override {
        return change(cookie, true);
    }
    std::expected<void, std::string> remove(const carry::Cookie& cookie) override {
        return change(cookie, false);
    }

private:
    using Done = std::expected<void, std::string>;
    using DoneSender = std::shared_ptr<platform::OneShot<Done>::Sender>;

    // Adding and deleting differ only in the WebKit call and its matching finish call. The cookie
    // is captured by value for the same reason as the address in cookies.
    Done change(const carry::Cookie& cookie, bool add) {
        return ask<Done>([cookie, add](WebKitCookieManager* manager, DoneSender send) {
            SoupCookie* soup = to_soup(cookie);
            // A C callback carries a single pointer, so the shared sender is put on the heap;
            // finish_done deletes it.
            auto* data = new DoneSender(std::move(send));
            if (add) {
                webkit_cookie_manager_add_cookie(
                    manager, soup, nullptr,
                    [](GObject* s, GAsyncResult* r, gpointer d) { finish_add(s, r, d); }, data);
            } else {
                webkit_cookie_manager_delete_cookie(
                    manager, soup, nullptr,
                    [](GObject* s, GAsyncResult* r, gpointer d) { finish_delete(s, r, d); }, data);
            }
            // Neither WebKit call takes ownership of the cookie, so it is freed here for both,
            // without waiting for the answer.
            soup_cookie_free(soup);
        });
    }

    // Runs on the main thread when WebKit is done. The flag has to match the call that started the
    // request, since each operation has its own finish function; finish_add and finish_delete
    // exist to supply it, as a captureless callback can't.
    static void finish_done(GObject* source, GAsyncResult* result, gpointer pointer, bool adding) {
        std::unique_ptr<DoneSender> sender(static_cast<DoneSender*>(pointer));
        GError* error = nullptr;
        gboolean ok = adding ? webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, &error)
                             : webkit_cookie_manager_delete_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
        if (!ok) {
            (*sender)->send(std::unexpected(error_text(error)));
            return;
        }
        (*sender)->send(Done());
    }
    static void finish_add(GObject* s, GAsyncResult* r, gpointer d) { finish_done(s, r, d, true); }
    static void finish_delete(GObject* s, GAsyncResult* r, gpointer d) { finish_done(s, r, d, false); }

    // Runs `start` on the main thread with the calling window's cookie store and waits for
    // what it sends back.
    template <class T, class Start>
    T ask(Start start) {
        auto [sender, receiver] = platform::OneShot<T>::make();
        auto shared = std::make_shared<typename platform::OneShot<T>::Sender>(std::move(sender));
        // The request may outlive this wait, so it holds nothing of the jar.
        platform::App* app = &app_;
        // The label is copied and the window looked up only once this runs on the main thread,
        // because the window may close in between. The app is held by pointer and has to outlive
        // the queued work.
        app_.on_main([app, label = label_, shared, start = std::move(start)]() mutable {
            platform::Window* window = app->window(label);
            WebKitWebView* view = window ? window->native_webview() : nullptr;
            // Answers at once when the window or its view is missing, so the command doesn't wait
            // out the full limit.
            if (!view) {
                shared->send(std::unexpected(std::string("the window is gone")));
                return;
            }
            // Taken from this view's own context, so the cookies read and written are the ones its
            // pages use.
            WebKitCookieManager* manager = webkit_web_context_get_cookie_manager(webkit_web_view_get_context(view));
            start(manager, std::move(shared));
        });
        // Giving up here doesn't cancel the request. A set or remove that timed out may still take
        // effect, so this failure doesn't prove that the store is unchanged.
        auto got = receiver.recv_for(answer_limit);
        if (!got) return std::unexpected(std::string("the web view did not answer"));
        return std::move(*got);
    }

    platform::App& app_;
    std::string label_;
};

}  // namespace

Answer carry_session(platform::App& app, const Call& call) {
    // The jar works on the window the call came from. It can live on the stack because its methods
    // wait for their answers, and a request left over after a timeout doesn't refer to it.
    WebViewCookieJar jar(app, call.window);
    auto answer = carry::carry(app.state<Shell>().target, jar, config::live_host, config::solutions_host);
    if (!answer) return std::unexpected(std::string());
    return nlohmann::json(*answer);
}

}  // namespace tallowcreek_desktop_lib
