#include "platform/top_level_navigation.hpp"

#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <webkit2/webkit2.h>

#include "platform/folders.hpp"
#include "web_window.hpp"

namespace platform {

namespace {

constexpr const char* policy_key = "tc-main-frame";
// The web view's code for a load its content rules stopped; its public list lacks it.
constexpr int blocked_by_content_rules = 104;
// Navigations outside the fence whose frame is not known yet; a frame's never comes back.
constexpr std::size_t remembered = 64;

struct Outside {
    std::string url;
    bool by_person = false;
    bool redirect = false;  // a server's answer sent the load on there
    std::uint64_t order = 0;
};

struct Policy {
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;  // the one the page runs with
    MainFrameFence fence;
    std::function<bool(Window&, const MainFrameNavigation&)> decide;
    std::deque<Outside> outside;
    std::uint64_t asked = 0;          // navigations remembered so far
    std::uint64_t main_started = 0;   // how many had been when the main frame's load began
};

// Web views that share one set of content rules (a window and those that joined it) are
// fenced by what any of them may show; each is still held to its own fence when its page's
// answer comes.
struct Shared {
    std::vector<Policy*> members;
    std::string wanted;  // the rules being made or in place
    std::string installed;
    WebKitUserContentFilter* filter = nullptr;
};

std::map<WebKitUserContentManager*, Shared>& shared_rules() {
    static auto* all = new std::map<WebKitUserContentManager*, Shared>;
    return *all;
}

// Rule sets made so far, by their text; one made set serves every web view.
struct Made {
    WebKitUserContentFilter* filter = nullptr;
    bool failed = false;
    std::vector<std::function<void(WebKitUserContentFilter*)>> waiting;
};

std::map<std::string, Made>& made_rules() {
    static auto* all = new std::map<std::string, Made>;
    return *all;
}

// Made rules are kept in the cache folder, or, without one, in a temporary folder of this
// run: without them no window could leave its pages at all.
WebKitUserContentFilterStore* rule_store() {
    static WebKitUserContentFilterStore* store = []() -> WebKitUserContentFilterStore* {
        const char* identifier = g_get_prgname();
        if (auto cache = folders::cache(identifier ? identifier : "tc-web"))
            return webkit_user_content_filter_store_new((*cache / "main-frame-rules").c_str());
        gchar* temporary = g_dir_make_tmp("tc-main-frame-rules-XXXXXX", nullptr);
        if (!temporary) {
            std::fprintf(stderr, "navigation: no folder for the main frame's rules\n");
            return nullptr;
        }
        auto* made = webkit_user_content_filter_store_new(temporary);
        g_free(temporary);
        return made;
    }();
    return store;
}

void with_rules(const std::string& rules, std::function<void(WebKitUserContentFilter*)> ready) {
    auto& made = made_rules()[rules];
    if (made.filter || made.failed) {
        ready(made.filter);
        return;
    }
    made.waiting.push_back(std::move(ready));
    if (made.waiting.size() > 1) return;
    WebKitUserContentFilterStore* store = rule_store();
    if (!store) {
        made.failed = true;
        for (auto& waiting : std::exchange(made.waiting, {})) waiting(nullptr);
        return;
    }
    gchar* id = g_compute_checksum_for_string(G_CHECKSUM_SHA256, rules.c_str(), -1);
    GBytes* source = g_bytes_new(rules.data(), rules.size());
    webkit_user_content_filter_store_save(
        store, id, source, nullptr,
        [](GObject* from, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::string> text(static_cast<std::string*>(data));
            GError* error = nullptr;
            WebKitUserContentFilter* filter =
                webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(from), result, &error);
            auto& done = made_rules()[*text];
            if (!filter) {
                // Without its rules a window lets no outside page load in any of its frames.
                std::fprintf(stderr, "navigation: the main frame's rules could not be made (%s)\n",
                             error ? error->message : "no reason given");
                g_clear_error(&error);
                done.failed = true;
            }
            done.filter = filter;
            for (auto& waiting : std::exchange(done.waiting, {})) waiting(filter);
        },
        new std::string(rules));
    g_bytes_unref(source);
    g_free(id);
}

void refresh(WebKitUserContentManager* content) {
    auto found = shared_rules().find(content);
    if (found == shared_rules().end() || found->second.members.empty()) return;
    MainFrameFence all = found->second.members.front()->fence;
    for (const auto* member : found->second.members) all = fence_union(all, member->fence);
    std::string rules = fence_rules(all);
    if (rules == found->second.wanted) return;
    found->second.wanted = rules;
    with_rules(rules, [content, rules](WebKitUserContentFilter* filter) {
        auto here = shared_rules().find(content);
        if (here == shared_rules().end() || here->second.wanted != rules || !filter) return;
        // The new rules are in place before the old go, so no load slips between them.
        webkit_user_content_manager_add_filter(content, filter);
        if (here->second.filter && here->second.filter != filter)
            webkit_user_content_manager_remove_filter(content, here->second.filter);
        here->second.filter = filter;
        here->second.installed = rules;
    });
}

void forget(gpointer data) {
    std::unique_ptr<Policy> policy(static_cast<Policy*>(data));
    auto found = shared_rules().find(policy->content);
    if (found == shared_rules().end()) return;
    std::erase(found->second.members, policy.get());
    if (found->second.members.empty()) {
        g_object_unref(found->first);
        shared_rules().erase(found);
        return;
    }
    refresh(policy->content);
}

bool guarded(const Policy& policy) {
    auto found = shared_rules().find(policy.content);
    return found != shared_rules().end() && found->second.filter != nullptr;
}

bool is_web(const std::string& url) {
    return g_ascii_strncasecmp(url.c_str(), "http:", 5) == 0 || g_ascii_strncasecmp(url.c_str(), "https:", 6) == 0;
}

bool done_by_the_person(WebKitNavigationAction* action) {
    switch (webkit_navigation_action_get_navigation_type(action)) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
        return !webkit_navigation_action_is_redirect(action);
    default:
        return webkit_navigation_action_is_user_gesture(action) && !webkit_navigation_action_is_redirect(action);
    }
}

void remember(Policy& policy, std::string url, bool by_person, bool redirect) {
    if (policy.outside.size() == remembered) policy.outside.pop_front();
    policy.outside.push_back({std::move(url), by_person, redirect, ++policy.asked});
}

// The latest remembered navigation that `fits`.
std::optional<Outside> take_remembered(Policy& policy, const std::function<bool(const Outside&)>& fits) {
    for (auto at = policy.outside.rbegin(); at != policy.outside.rend(); ++at) {
        if (!fits(*at)) continue;
        Outside found = std::move(*at);
        policy.outside.erase(std::next(at).base());
        return found;
    }
    return std::nullopt;
}

gboolean on_decide(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
    auto& policy = *static_cast<Policy*>(data);
    Window* window = window_of(view);
    if (!window) return FALSE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        std::string url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (fence_keeps(policy.fence, url)) return FALSE;
        // Until its rules are in place nothing would stop the main frame's request.
        if (is_web(url) && !guarded(policy)) {
            std::fprintf(stderr, "navigation: holding back %s until the window's rules are ready\n", url.c_str());
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        remember(policy, std::move(url), done_by_the_person(action), webkit_navigation_action_is_redirect(action));
        return FALSE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    const std::string url = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    // The rules may be wider than this window's fence when it shares them; then its page is
    // turned away here, and the failed load below tells `decide`.
    if (fence_keeps(policy.fence, url) && policy.decide(*window, {url, false, false})) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

bool cancelled(const GError* error) {
    return error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED;
}

// Only the main frame's loads fail here, so a navigation that fails before it commits is
// known now to have been the main frame's. One outside the fence was stopped by the rules (or
// by the web view, for addresses it cannot show); one inside was still the main frame's to
// go to, though its page could not be reached.
gboolean on_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* failing, GError* error, gpointer data) {
    auto& policy = *static_cast<Policy*>(data);
    Window* window = window_of(view);
    if (!window || !failing || !error || event == WEBKIT_LOAD_COMMITTED || cancelled(error)) return FALSE;
    const std::string url = failing;
    auto found = take_remembered(policy, [&url](const Outside& at) { return at.url == url; });
    // The rules stopped a hop the server sent the load on to; the load fails under its first
    // address, inside the fence, so the hop is the latest one asked since the load began.
    if (!found && error->domain == WEBKIT_POLICY_ERROR && error->code == blocked_by_content_rules)
        found = take_remembered(policy, [&policy](const Outside& at) { return at.redirect && at.order > policy.main_started; });
    if (found) {
        policy.decide(*window, {found->url, true, found->by_person});
        // The page that was there stays, with no error page in its place.
        return TRUE;
    }
    if (error->domain != WEBKIT_POLICY_ERROR && fence_keeps(policy.fence, url)) policy.decide(*window, {url, false, false});
    return FALSE;
}

void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto& policy = *static_cast<Policy*>(data);
    if (event == WEBKIT_LOAD_STARTED) policy.main_started = policy.asked;
}

Policy* policy_of(Window& window) {
    WebKitWebView* view = window.native_webview();
    return view ? static_cast<Policy*>(g_object_get_data(G_OBJECT(view), policy_key)) : nullptr;
}

}  // namespace

void on_top_level_navigation(Window& window, MainFrameFence fence,
                             std::function<bool(Window&, const MainFrameNavigation&)> decide) {
    auto* web = dynamic_cast<WebWindow*>(&window);
    WebKitWebView* view = window.native_webview();
    if (!web || !view || policy_of(window)) return;
    auto* policy = new Policy{view, web->page_content(), std::move(fence), std::move(decide), {}};
    auto [entry, added] = shared_rules().try_emplace(policy->content);
    if (added) g_object_ref(policy->content);
    entry->second.members.push_back(policy);
    g_object_set_data_full(G_OBJECT(view), policy_key, policy, forget);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide), policy);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_failed), policy);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load), policy);
    refresh(policy->content);
}

void set_main_frame_fence(Window& window, MainFrameFence fence) {
    Policy* policy = policy_of(window);
    if (!policy || policy->fence == fence) return;
    policy->fence = std::move(fence);
    refresh(policy->content);
}

}  // namespace platform
