/* X helpers for the console's UI tests:
 *   xtool close XID   asks the window to close, as a window manager does (WM_DELETE_WINDOW)
 *   xtool shot FILE [XID]   saves the screen, or one window, as a PNG */
#include <X11/Xlib.h>
#include <gdk/gdk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int close_window(const char* id) {
  Display* d = XOpenDisplay(NULL);
  if (!d) return 2;
  Window w = (Window)strtoul(id, NULL, 0);
  XEvent ev;
  memset(&ev, 0, sizeof ev);
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &ev);
  XSync(d, False);
  XCloseDisplay(d);
  return 0;
}

static int shot(int argc, char** argv, const char* file, const char* id) {
  gdk_init(&argc, &argv);
  GdkWindow* win = id ? gdk_window_foreign_new((GdkNativeWindow)strtoul(id, NULL, 0))
                      : gdk_get_default_root_window();
  if (!win) return 2;
  int w = 0, h = 0;
  gdk_drawable_get_size(win, &w, &h);
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_drawable(NULL, win, gdk_colormap_get_system(), 0, 0, 0,
                                                   0, w, h);
  if (!pixbuf) return 2;
  return gdk_pixbuf_save(pixbuf, file, "png", NULL, NULL) ? 0 : 2;
}

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "close") == 0) return close_window(argv[2]);
  if ((argc == 3 || argc == 4) && strcmp(argv[1], "shot") == 0)
    return shot(argc, argv, argv[2], argc == 4 ? argv[3] : NULL);
  fprintf(stderr, "usage: xtool close XID | xtool shot FILE [XID]\n");
  return 2;
}
