// Web-process extension of the shell: hands file bytes to the page as a
// Uint8Array without passing them through text. The shell opens the file
// (after its scope check) and sends the descriptor; this side reads it
// straight into the array buffer and calls the page's callback.
#include <gio/gunixfdlist.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "messages.hpp"

namespace {

constexpr const char* kBytesMessage = "vantorel-bytes";
constexpr const char* kMarker = "__vantorel_bytes_extension";

void call_back(JSCContext* js, guint32 id, JSCValue* value) {
  JSCValue* internals = jsc_context_get_value(js, "__VANTOREL_INTERNALS__");
  if (internals != nullptr && jsc_value_is_object(internals)) {
    JSCValue* result =
        jsc_value_object_invoke_method(internals, "runCallback", G_TYPE_UINT, id, JSC_TYPE_VALUE, value, G_TYPE_NONE);
    if (result != nullptr) g_object_unref(result);
  }
  if (internals != nullptr) g_object_unref(internals);
}

void fail(JSCContext* js, guint32 error_id, const std::string& text) {
  JSCValue* value = jsc_value_new_string(js, text.c_str());
  call_back(js, error_id, value);
  g_object_unref(value);
}

// Reads the file behind `fd` straight into a new Uint8Array (allocated by the
// page's engine: its array buffers must live in its own heap) and hands it to
// the page's callback.
void deliver(JSCContext* js, int fd, guint32 callback_id, guint32 error_id, const char* shown) {
  using vantorel::msg::fill;
  using vantorel::msg::kFsReadFailed;
  struct stat st {};
  if (fstat(fd, &st) != 0) return fail(js, error_id, fill(kFsReadFailed, shown, std::strerror(errno)));
  const gsize size = st.st_size > 0 ? static_cast<gsize>(st.st_size) : 0;
  JSCValue* array = jsc_value_new_typed_array(js, JSC_TYPED_ARRAY_UINT8, size);
  if (array == nullptr) return fail(js, error_id, fill(kFsReadFailed, shown, std::strerror(ENOMEM)));
  gsize length = 0;
  auto* data = static_cast<guint8*>(jsc_value_typed_array_get_data(array, &length));
  gsize used = 0;
  while (used < length) {
    const ssize_t n = read(fd, data + used, length - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      g_object_unref(array);
      return fail(js, error_id, fill(kFsReadFailed, shown, std::strerror(err)));
    }
    if (n == 0) break;
    used += static_cast<gsize>(n);
  }
  if (used < length) {
    // The file shrank since it was opened: hand over what it holds now.
    JSCValue* buffer = jsc_value_typed_array_get_buffer(array);
    JSCValue* shorter =
        jsc_value_new_typed_array_with_buffer(buffer, JSC_TYPED_ARRAY_UINT8, 0, static_cast<gssize>(used));
    g_object_unref(buffer);
    g_object_unref(array);
    array = shorter;
  }
  call_back(js, callback_id, array);
  g_object_unref(array);
}

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), kBytesMessage) != 0) return FALSE;
  GVariant* params = webkit_user_message_get_parameters(message);
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  if (params == nullptr || fds == nullptr || !g_variant_is_of_type(params, G_VARIANT_TYPE("(uus)"))) return TRUE;
  guint32 callback_id = 0;
  guint32 error_id = 0;
  const char* shown = nullptr;
  g_variant_get(params, "(uu&s)", &callback_id, &error_id, &shown);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  // The page's main frame is where the page runs (the window shows one page
  // without frames of other origins).
  JSCContext* js = webkit_frame_get_js_context(webkit_web_page_get_main_frame(page));
#pragma GCC diagnostic pop
  const int fd = g_unix_fd_list_get(fds, 0, nullptr);
  if (fd < 0) {
    fail(js, error_id, vantorel::msg::fill(vantorel::msg::kFsReadFailed, shown, std::strerror(EBADF)));
  } else {
    deliver(js, fd, callback_id, error_id, shown);
    close(fd);
  }
  g_object_unref(js);
  return TRUE;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  JSCContext* js = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* yes = jsc_value_new_boolean(js, TRUE);
  jsc_context_set_value(js, kMarker, yes);
  g_object_unref(yes);
  g_object_unref(js);
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
