/*
 * Turns two lists of library function names into a struct of typed function pointers, each of
 * which starts at a matching stub. The lists are X-macros: here they declare the members, and in
 * WebKitSymbols.cpp they are expanded again to look the same names up, so a name added to a list
 * is both declared and resolved. The list a name stands in decides which library handle it is
 * searched through, and one missing name from either list makes the whole load fail. Entries
 * declared outside the lists each need a lookup of their own in WebKitSymbols.cpp.
 */
#pragma once

// The platform headers are used for their types only: every function is
// reached through a pointer resolved at run time.
#include "WebKitSymbols.h"

#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <glib-unix.h>
#include <webkit2/webkit2.h>

#include <type_traits>

namespace vurn
{
/** A do-nothing stand-in with the signature of the library function it
    replaces; value-returning stubs return 0. */
template <typename Fn>
struct WebKitStub;

// Splits a plain function pointer type into its result and parameter types. A C function with a
// trailing "..." does not match this form, and the primary template has no definition, so adding
// one such as g_object_new to a list stops the build.
template <typename Result, typename... Args>
struct WebKitStub<Result (*) (Args...)>
{
    // Being static, its address is an ordinary function pointer of exactly the type Fn, which lets
    // it serve as the initial value of a table member.
    static Result call (Args...)
    {
        // The compile-time test leaves the body empty for void functions. For the others the
        // value-initialised result is a null pointer or a zero: the stub of
        // webkit_web_view_new_with_settings returns nullptr, that of g_unix_fd_add returns 0.
        if constexpr (! std::is_void_v<Result>)
            return Result {};
    }
};

// Entries found through the WebKit library handle (JavaScriptCore's
// jsc_value_to_string arrives with WebKit's dependencies).
#define VURN_WEBKIT_ENTRIES(X)                                      \
    X (webkit_settings_new)                                         \
    X (webkit_settings_set_hardware_acceleration_policy)            \
    X (webkit_settings_set_user_agent)                              \
    X (webkit_web_view_new_with_settings)                           \
    X (webkit_web_view_set_background_color)                        \
    X (webkit_web_view_load_request)                                \
    X (webkit_uri_request_new)                                      \
    X (webkit_uri_request_get_http_headers)                         \
    X (webkit_policy_decision_use)                                  \
    X (webkit_policy_decision_ignore)                               \
    X (webkit_web_view_go_back)                                     \
    X (webkit_web_view_go_forward)                                  \
    X (webkit_web_view_reload)                                      \
    X (webkit_web_view_stop_loading)                                \
    X (webkit_uri_request_get_uri)                                  \
    X (webkit_navigation_action_get_request)                        \
    X (webkit_navigation_policy_decision_get_frame_name)            \
    X (webkit_navigation_policy_decision_get_navigation_action)     \
    X (webkit_web_view_get_uri)                                     \
    X (webkit_web_view_run_javascript)                              \
    X (webkit_javascript_result_unref)                              \
    X (webkit_web_view_run_javascript_finish)                       \
    X (webkit_javascript_result_get_js_value)                       \
    X (jsc_value_to_string)                                         \
    X (webkit_web_view_get_user_content_manager)                    \
    X (webkit_settings_set_javascript_can_access_clipboard)         \
    X (webkit_settings_set_enable_write_console_messages_to_stdout) \
    X (webkit_settings_set_enable_developer_extras)                 \
    X (webkit_user_content_manager_register_script_message_handler) \
    X (webkit_user_script_new)                                      \
    X (webkit_user_content_manager_add_script)                      \
    X (webkit_web_context_register_uri_scheme)                      \
    X (webkit_web_view_get_context)                                 \
    X (webkit_uri_scheme_request_get_path)                          \
    X (webkit_uri_scheme_response_new)                              \
    X (webkit_uri_scheme_response_set_http_headers)                 \
    X (webkit_uri_scheme_response_set_status)                       \
    X (webkit_uri_scheme_request_finish_with_response)

// Entries of GTK and of the GDK, GLib, GObject and GIO libraries GTK pulls in.
#define VURN_GTK_ENTRIES(X)                 \
    X (gtk_init)                            \
    X (gtk_plug_new)                        \
    X (gtk_scrolled_window_new)             \
    X (gtk_container_add)                   \
    X (gtk_widget_show_all)                 \
    X (gtk_plug_get_id)                     \
    X (gtk_main)                            \
    X (gtk_main_quit)                       \
    X (g_unix_fd_add)                       \
    X (g_object_ref)                        \
    X (g_object_unref)                      \
    X (g_object_get_data)                   \
    X (gtk_widget_add_events)               \
    X (g_memory_input_stream_new)           \
    X (g_memory_input_stream_new_from_bytes) \
    X (g_bytes_new)                         \
    X (g_bytes_unref)                       \
    X (g_signal_connect_data)               \
    X (gdk_set_allowed_backends)            \
    X (gdk_display_get_default)             \
    X (gdk_display_sync)                    \
    X (gtk_widget_get_window)               \
    X (gdk_window_set_background_rgba)      \
    X (gtk_css_provider_new)                \
    X (gtk_css_provider_load_from_data)     \
    X (gtk_style_context_add_provider_for_screen) \
    X (gdk_screen_get_default)

// Naming a function that the library headers mark as deprecated raises a warning even inside
// decltype, so such warnings are silenced around the table.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

struct WebKitSymbols::Table
{
   // The member has the same name as the library function, so the leading :: is needed to reach
   // the header's declaration. decltype does not evaluate its operand, so no link-time reference
   // to the library arises. For g_free this declares a member g_free of type void (*) (gpointer)
   // that points at its stub.
   #define VURN_DECLARE_ENTRY(name) decltype (&::name) name = WebKitStub<decltype (&::name)>::call;
    // All names share one struct, so a name must appear in just one list; a second appearance
    // would declare the member twice and fail to compile.
    VURN_WEBKIT_ENTRIES (VURN_DECLARE_ENTRY)
    VURN_GTK_ENTRIES (VURN_DECLARE_ENTRY)
    VURN_DECLARE_ENTRY (jsc_value_to_json)
    VURN_DECLARE_ENTRY (soup_message_headers_new)
    VURN_DECLARE_ENTRY (soup_message_headers_append)
    VURN_DECLARE_ENTRY (g_free)
   #undef VURN_DECLARE_ENTRY

    /** Releases the error of a failed script evaluation. Optional: without it
        the error is leaked, which costs a few bytes per failure. */
    decltype (&::g_error_free) errorRelease = WebKitStub<decltype (&::g_error_free)>::call;
};

// Restores the warnings, so code that includes this header still hears about its own deprecated
// calls.
G_GNUC_END_IGNORE_DEPRECATIONS
} // namespace vurn
