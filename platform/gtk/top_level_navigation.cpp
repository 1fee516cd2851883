#include "platform/top_level_navigation.hpp"

#include <memory>

#include <webkit2/webkit2.h>

#include "platform/native_view.hpp"
#include "platform/window.hpp"

namespace platform {

namespace {

struct Policy {
    std::function<bool(Window&, const std::string&)> decide;
    std::string decided;  // decided when asked; its page's answer is not asked about again
};

bool is_web(const std::string& url) {
    return g_str_has_prefix(url.c_str(), "http:") || g_str_has_prefix(url.c_str(), "https:") ||
           g_str_has_prefix(url.c_str(), "HTTP:") || g_str_has_prefix(url.c_str(), "HTTPS:");
}

bool done_by_the_person(WebKitNavigationAction* action) {
    switch (webkit_navigation_action_get_navigation_type(action)) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
    // Pages from the history may come back without asking the server again.
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
        return true;
    default:
        return webkit_navigation_action_is_user_gesture(action) && !webkit_navigation_action_is_redirect(action);
    }
}

gboolean on_decide(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
    auto& policy = *static_cast<Policy*>(data);
    Window* window = window_of_view(view);
    if (!window) return FALSE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const std::string url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (is_web(url) && !done_by_the_person(action)) return FALSE;
        policy.decided = url;
        if (policy.decide(*window, url)) return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    const std::string url = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    if (url == policy.decided) {
        policy.decided.clear();
        return FALSE;
    }
    policy.decided.clear();
    if (policy.decide(*window, url)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

}  // namespace

void on_top_level_navigation(Window& window, std::function<bool(Window&, const std::string&)> decide) {
    WebKitWebView* view = window.native_webview();
    if (!view) return;
    g_signal_connect_data(view, "decide-policy", G_CALLBACK(on_decide), new Policy{std::move(decide), {}},
                          [](gpointer data, GClosure*) { delete static_cast<Policy*>(data); }, GConnectFlags{});
}

}  // namespace platform
