// The Linux side.
#include "platform/library.h"
#include "platform/system_error.h"
#include "platform/wide_text.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstring>

namespace platform {

std::filesystem::path path_from_utf8(std::string_view utf8) { return std::string(utf8); }

std::string error_text(ErrorCode code) { return std::strerror(code); }

std::string last_error_text() { return error_text(errno); }

// By name or by path alike: the loader takes a name with a slash in it as a path.
std::string Library::load(const std::filesystem::path& file, Search) {
    unload();
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = dlerror();
        return reason ? reason : "unknown reason";
    }
    m_handle = handle;
    return {};
}

void* Library::symbol(const char* name, std::string& reason) const {
    if (!m_handle) {
        reason = "the library is not loaded";
        return nullptr;
    }
    dlerror();
    void* f = dlsym(m_handle, name);
    if (!f) {
        const char* why = dlerror();
        reason = why ? why : "symbol not found";
    }
    return f;
}

void Library::unload() {
    if (m_handle)
        dlclose(m_handle);
    m_handle = nullptr;
}

} // namespace platform
