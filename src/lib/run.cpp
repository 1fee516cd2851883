#include "tallowcreek_desktop_lib/run.hpp"

#include "platform/acceleration.hpp"
#include "platform/startup_marks.hpp"

#include "tallowcreek_desktop_lib/session_carry.hpp"

#include "config/access.hpp"
#include "config/identity.hpp"
#include "config/pages.hpp"

#include "platform/notify.hpp"
#include "platform/runtime.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

namespace tallowcreek_desktop_lib {

namespace {

constexpr std::size_t context_stack = 8u * 1024u * 1024u;

Context make_context() {
    Context context;
    context.info = {std::string(config::identifier), std::string(config::product_name), std::string(config::version)};
    context.access = [](std::string_view command, std::string_view window, std::string_view url) {
        return config::allowed(command, window, url);
    };
    context.pages = [](std::string_view path) -> std::optional<platform::Page> {
        auto page = config::page(path);
        if (!page) return std::nullopt;
        return platform::Page{std::move(page->content_type), std::move(page->bytes)};
    };
    return context;
}

struct ContextJob {
    std::optional<Context> context;
    bool failed = false;
};

void* build_on_thread(void* data) {
    auto* job = static_cast<ContextJob*>(data);
    try {
        job->context = make_context();
    } catch (...) {
        job->failed = true;
    }
    return nullptr;
}

void bring_main_window_forward(platform::App& app) {
    auto* window = app.window(main_label);
    if (window == nullptr) return;
    window->unminimize();
    window->show();
    window->focus();
}

}  // namespace

Context build_context() {
    pthread_attr_t attributes;
    pthread_t thread;
    ContextJob job;
    const bool made = pthread_attr_init(&attributes) == 0 &&
                      pthread_attr_setstacksize(&attributes, context_stack) == 0 &&
                      pthread_create(&thread, &attributes, build_on_thread, &job) == 0;
    pthread_attr_destroy(&attributes);
    if (!made) {
        std::fputs("unable to create thread with 8MiB stack\n", stderr);
        std::abort();
    }
    pthread_setname_np(thread, "tc-context");
    pthread_join(thread, nullptr);
    if (job.failed || !job.context) {
        std::fputs("The generated context failed while it was being created.\n", stderr);
        std::exit(101);
    }
    return std::move(*job.context);
}

std::function<platform::Expected<void>(platform::App&)> assemble(platform::App& app, const Context& context,
                                                                 Seams seams) {
    // Second launches bring the one window forward; their arguments are not for us.
    app.on_second_launch([](platform::App& running, std::vector<std::string>, std::string) {
        bring_main_window_forward(running);
    });
    platform::notify::init(context.info.name);
    app.set_access(context.access);
    app.set_pages(context.pages);
    app.manage(std::make_shared<platform::Runtime>());
    auto access = std::make_shared<ComputerAccess>(make_computer_access(app));
    app.manage(access->grant);
    auto bodies = computer_access_bodies(app, *access);
    bodies["carry_session"] = [&app](const Call& call) { return carry_session(app, call); };
    if (const auto missing = missing_bodies(bodies); !missing.empty()) {
        for (auto name : missing) std::fprintf(stderr, "The command %.*s has no body.\n", static_cast<int>(name.size()), name.data());
        std::abort();
    }
    register_commands(app, std::move(bodies), seams);
    std::function<platform::Expected<void>(platform::App&)> step = [seams, access](platform::App& running) {
        return setup(running, seams, *access);
    };
    app.on_setup(step);
    return step;
}

int run(std::vector<std::string> args) {
    platform::startup_mark("main");
    platform::keep_gl_off_without_gpu();
    const Context context = build_context();
    platform::App app(context.info, std::move(args));
    platform::startup_mark("toolkit");
    assemble(app, context, {});
    return app.run();
}

}  // namespace tallowcreek_desktop_lib
