// Web-process extension of the shell: hands file bytes to the page as a
// Uint8Array without passing them through text. The shell opens the file
// (after its scope check) and sends the descriptor; this side reads it on a
// thread of its own, off the page's script thread, and then calls the page's
// callback there with the bytes.
//
// The page hands a file's bytes on to a thumbnail worker by transferring
// their ArrayBuffer, which takes a buffer the page's engine may detach. An
// array the engine allocated and this side then wrote through the
// JavaScriptCore C API is pinned for good: it can only be copied, on the
// page's thread. So the bytes are read into memory from the engine's own
// heap for array buffers (its "primitive" Gigacage), through the allocator
// the engine exports, and jsc_value_new_array_buffer adopts that memory as
// the buffer's store: no copy, and the page may transfer it. Memory from
// outside that heap would make the engine stop caging array buffers for the
// whole process; so where the allocator is not found (another build of the
// engine), the bytes are copied into an array the engine allocates, which
// the page then copies when it hands it on.
#include <dlfcn.h>
#include <gio/gio.h>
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

// Gigacage::tryMalloc(Kind, size_t) and Gigacage::free(Kind, void*) of the
// engine's library, and the value of Gigacage::Primitive, the kind for array
// buffers' stores.
constexpr const char* kCageMallocSymbol = "_ZN8Gigacage9tryMallocENS_4KindEm";
constexpr const char* kCageFreeSymbol = "_ZN8Gigacage4freeENS_4KindEPv";
constexpr int kPrimitiveCage = 0;

struct CageAllocator {
  void* (*allocate)(int kind, std::size_t size) = nullptr;
  void (*release)(int kind, void* memory) = nullptr;
};

// The engine's allocator for array buffers, or none of it.
const CageAllocator& cage() {
  static const CageAllocator found = [] {
    CageAllocator allocator;
    allocator.allocate = reinterpret_cast<void* (*)(int, std::size_t)>(dlsym(RTLD_DEFAULT, kCageMallocSymbol));
    allocator.release = reinterpret_cast<void (*)(int, void*)>(dlsym(RTLD_DEFAULT, kCageFreeSymbol));
    if (allocator.allocate == nullptr || allocator.release == nullptr) allocator = {};
    return allocator;
  }();
  return found;
}

void release_caged(gpointer memory) { cage().release(kPrimitiveCage, memory); }

// One file read for the page: taken from the shell's message on the page's
// thread, filled on a reading thread, answered on the page's thread again.
struct PendingRead {
  WebKitWebPage* page = nullptr;  // owned reference
  int fd = -1;                    // owned
  guint32 callback_id = 0;
  guint32 error_id = 0;
  std::string shown;  // the path as the page asked for it, for error texts

  guint8* data = nullptr;  // owned: from the cage when caged, else g_malloc
  bool caged = false;
  gsize used = 0;
  int error = 0;  // errno of a failed read

  ~PendingRead() {
    if (fd >= 0) close(fd);
    if (data != nullptr) caged ? release_caged(data) : g_free(data);
    if (page != nullptr) g_object_unref(page);
  }
};

// On the reading thread: the whole file (as large as it was when it was
// opened, or what it holds now if it shrank since) into memory of our own.
void read_whole(PendingRead* read_for) {
  struct stat st {};
  if (fstat(read_for->fd, &st) != 0) {
    read_for->error = errno;
    return;
  }
  const gsize size = st.st_size > 0 ? static_cast<gsize>(st.st_size) : 0;
  if (size == 0) return;
  read_for->caged = cage().allocate != nullptr;
  read_for->data = static_cast<guint8*>(read_for->caged ? cage().allocate(kPrimitiveCage, size) : g_try_malloc(size));
  if (read_for->data == nullptr) {
    read_for->error = ENOMEM;
    return;
  }
  while (read_for->used < size) {
    const ssize_t n = read(read_for->fd, read_for->data + read_for->used, size - read_for->used);
    if (n < 0) {
      if (errno == EINTR) continue;
      read_for->error = errno;
      return;
    }
    if (n == 0) break;
    read_for->used += static_cast<gsize>(n);
  }
}

void read_file(GTask* task, gpointer, gpointer task_data, GCancellable*) {
  read_whole(static_cast<PendingRead*>(task_data));
  g_task_return_boolean(task, TRUE);
}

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

// The bytes read as a Uint8Array of the page's engine; takes the memory.
JSCValue* byte_array(JSCContext* js, PendingRead& read_for) {
  if (read_for.used == 0) return jsc_value_new_typed_array(js, JSC_TYPED_ARRAY_UINT8, 0);
  if (read_for.caged) {
    JSCValue* buffer = jsc_value_new_array_buffer(js, read_for.data, read_for.used, release_caged, read_for.data);
    read_for.data = nullptr;  // the buffer owns it now
    JSCValue* array = jsc_value_new_typed_array_with_buffer(buffer, JSC_TYPED_ARRAY_UINT8, 0, -1);
    g_object_unref(buffer);
    return array;
  }
  JSCValue* array = jsc_value_new_typed_array(js, JSC_TYPED_ARRAY_UINT8, read_for.used);
  if (array == nullptr) return nullptr;
  gsize length = 0;
  void* store = jsc_value_typed_array_get_data(array, &length);
  std::memcpy(store, read_for.data, length);
  return array;
}

// Back on the page's thread: the bytes, or why there are none, to the page.
void answer(GObject*, GAsyncResult* result, gpointer) {
  auto* read_for = static_cast<PendingRead*>(g_task_get_task_data(G_TASK(result)));
  using vantorel::msg::fill;
  using vantorel::msg::kFsReadFailed;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  // The page's main frame is where the page runs (the window shows one page
  // without frames of other origins); the page it shows now, should it have
  // been loaded again meanwhile, finds no callback of that id and drops it.
  JSCContext* js = webkit_frame_get_js_context(webkit_web_page_get_main_frame(read_for->page));
#pragma GCC diagnostic pop
  if (read_for->error != 0) {
    fail(js, read_for->error_id, fill(kFsReadFailed, read_for->shown, std::strerror(read_for->error)));
  } else if (JSCValue* array = byte_array(js, *read_for); array == nullptr) {
    fail(js, read_for->error_id, fill(kFsReadFailed, read_for->shown, std::strerror(ENOMEM)));
  } else {
    call_back(js, read_for->callback_id, array);
    g_object_unref(array);
  }
  g_object_unref(js);
}

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), kBytesMessage) != 0) return FALSE;
  GVariant* params = webkit_user_message_get_parameters(message);
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  if (params == nullptr || fds == nullptr || !g_variant_is_of_type(params, G_VARIANT_TYPE("(uus)"))) return TRUE;
  auto* read_for = new PendingRead;
  read_for->page = WEBKIT_WEB_PAGE(g_object_ref(page));
  const char* shown = nullptr;
  g_variant_get(params, "(uu&s)", &read_for->callback_id, &read_for->error_id, &shown);
  read_for->shown = shown;
  read_for->fd = g_unix_fd_list_get(fds, 0, nullptr);  // a duplicate of our own
  if (read_for->fd < 0) read_for->error = EBADF;
  GTask* task = g_task_new(nullptr, nullptr, answer, nullptr);
  g_task_set_task_data(task, read_for, [](gpointer data) { delete static_cast<PendingRead*>(data); });
  if (read_for->error != 0) {
    g_task_return_boolean(task, FALSE);  // answered from the main loop, like a read
  } else {
    g_task_run_in_thread(task, read_file);
  }
  g_object_unref(task);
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
