// Splitting the address text the user typed (or that the settings file holds)
// into host and port: any text gives a terminated host of at most 127 and a
// port of at most 31 characters, each taken from the text or the default.
#include <cstdlib>
#include <cstring>
#include <string>

#include "irlink/tcp_transport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    char host[128];
    char port[32];
    std::memset(host, 0x7F, sizeof host);
    std::memset(port, 0x7F, sizeof port);
    tcp_split_address(text.c_str(), host, port);
    if (!std::memchr(host, 0, sizeof host) || !std::memchr(port, 0, sizeof port)) std::abort();
    std::string h(host), p(port);
    const std::string t(text.c_str());  // the text as C code sees it
    if (!h.empty() && t.find(h) == std::string::npos) std::abort();
    if (p != IR_LINK_DEFAULT_PORT && (p.empty() || t.find(p) == std::string::npos)) std::abort();
    if (t.empty() && (!h.empty() || p != IR_LINK_DEFAULT_PORT)) std::abort();
    return 0;
}
