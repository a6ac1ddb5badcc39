// A small drag-and-drop source for the end-to-end tests: drops files on a
// window the way a file manager does, over the X11 XDND protocol (version
// 5): XdndEnter with the type text/uri-list, XdndPosition over the window's
// centre until the window answers XdndStatus, XdndDrop, then the file list
// handed over as the XdndSelection and XdndFinished awaited.
//
// usage: xdnd_drop <window id> <file>...
// Exit status 0 when the window accepted and finished the drop, 1 when it
// refused it, 2 on a usage or X error, 3 when it did not answer in 10 s.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

struct Atoms {
    Atom aware, enter, position, status, drop, finished, leave, selection, copy, uri_list;
};

Atoms atoms_of(Display* d) {
    Atoms a;
    a.aware = XInternAtom(d, "XdndAware", False);
    a.enter = XInternAtom(d, "XdndEnter", False);
    a.position = XInternAtom(d, "XdndPosition", False);
    a.status = XInternAtom(d, "XdndStatus", False);
    a.drop = XInternAtom(d, "XdndDrop", False);
    a.finished = XInternAtom(d, "XdndFinished", False);
    a.leave = XInternAtom(d, "XdndLeave", False);
    a.selection = XInternAtom(d, "XdndSelection", False);
    a.copy = XInternAtom(d, "XdndActionCopy", False);
    a.uri_list = XInternAtom(d, "text/uri-list", False);
    return a;
}

// "file://" and the path with every byte outside the unreserved set and "/"
// written as %XX, as file managers send names with blanks or non-ASCII.
std::string file_uri(const char* path) {
    std::string uri = "file://";
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(path); *p; p++) {
        if (isalnum(*p) || strchr("-._~/", *p)) {
            uri += static_cast<char>(*p);
        } else {
            char hex[4];
            snprintf(hex, sizeof hex, "%%%02X", *p);
            uri += hex;
        }
    }
    return uri;
}

void send(Display* d, Window target, Atom type, long l0, long l1, long l2, long l3, long l4) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.display = d;
    e.xclient.window = target;
    e.xclient.message_type = type;
    e.xclient.format = 32;
    e.xclient.data.l[0] = l0;
    e.xclient.data.l[1] = l1;
    e.xclient.data.l[2] = l2;
    e.xclient.data.l[3] = l3;
    e.xclient.data.l[4] = l4;
    XSendEvent(d, target, False, NoEventMask, &e);
    XFlush(d);
}

// The next event, waiting at most until `deadline` (CLOCK_MONOTONIC seconds).
bool next_event(Display* d, XEvent& e, double deadline) {
    for (;;) {
        if (XPending(d)) {
            XNextEvent(d, &e);
            return true;
        }
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        double left = deadline - (now.tv_sec + now.tv_nsec / 1e9);
        if (left <= 0) return false;
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        poll(&p, 1, static_cast<int>(left * 1000) + 1);
    }
}

double seconds_from_now(double s) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec + now.tv_nsec / 1e9 + s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s <window id> <file>...\n", argv[0]);
        return 2;
    }
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        fprintf(stderr, "xdnd_drop: cannot open the display\n");
        return 2;
    }
    Window target = static_cast<Window>(strtoul(argv[1], nullptr, 0));
    Atoms a = atoms_of(d);

    // The window must say it takes drops, and which protocol version.
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, target, a.aware, 0, 1, False, AnyPropertyType, &type, &format, &count,
                           &after, &data) != Success ||
        count == 0) {
        fprintf(stderr, "xdnd_drop: window 0x%lx is not XdndAware\n", target);
        return 2;
    }
    long version = *reinterpret_cast<long*>(data);
    XFree(data);
    if (version > 5) version = 5;

    std::string list;
    for (int i = 2; i < argc; i++) list += file_uri(argv[i]) + "\r\n";

    Window source = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(d, a.selection, source, CurrentTime);

    XWindowAttributes attributes;
    XGetWindowAttributes(d, target, &attributes);
    int x, y;
    Window child;
    XTranslateCoordinates(d, target, DefaultRootWindow(d), attributes.width / 2,
                          attributes.height / 2, &x, &y, &child);

    send(d, target, a.enter, static_cast<long>(source), version << 24,
         static_cast<long>(a.uri_list), None, None);
    send(d, target, a.position, static_cast<long>(source), 0, (x << 16) | y, CurrentTime,
         static_cast<long>(a.copy));

    enum { WaitStatus, WaitFinished } phase = WaitStatus;
    double deadline = seconds_from_now(10);
    XEvent e;
    while (next_event(d, e, deadline)) {
        if (e.type == ClientMessage && e.xclient.message_type == a.status && phase == WaitStatus) {
            if (!(e.xclient.data.l[1] & 1)) {
                send(d, target, a.leave, static_cast<long>(source), 0, 0, 0, 0);
                fprintf(stderr, "xdnd_drop: the window refused the drop\n");
                return 1;
            }
            send(d, target, a.drop, static_cast<long>(source), 0, CurrentTime, 0, 0);
            phase = WaitFinished;
        } else if (e.type == SelectionRequest) {
            // The window asks for the files: the list goes into its property.
            XSelectionRequestEvent& r = e.xselectionrequest;
            XEvent reply{};
            reply.xselection.type = SelectionNotify;
            reply.xselection.display = d;
            reply.xselection.requestor = r.requestor;
            reply.xselection.selection = r.selection;
            reply.xselection.target = r.target;
            reply.xselection.time = r.time;
            reply.xselection.property = None;
            if (r.target == a.uri_list) {
                XChangeProperty(d, r.requestor, r.property, a.uri_list, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(list.data()),
                                static_cast<int>(list.size()));
                reply.xselection.property = r.property;
            }
            XSendEvent(d, r.requestor, False, NoEventMask, &reply);
            XFlush(d);
        } else if (e.type == ClientMessage && e.xclient.message_type == a.finished) {
            bool accepted = version < 5 || (e.xclient.data.l[1] & 1);
            XDestroyWindow(d, source);
            XCloseDisplay(d);
            return accepted ? 0 : 1;
        }
    }
    fprintf(stderr, "xdnd_drop: no %s from the window within 10 s\n",
            phase == WaitStatus ? "XdndStatus" : "XdndFinished");
    return 3;
}
