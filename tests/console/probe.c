/* GTK module for the console's UI tests: loaded through GTK_MODULES, it writes what the
 * operator would see (windows, labels, buttons, menus, the table, the progress bar) as JSON
 * to $PELLIN_PROBE_OUT whenever it changes. It never touches the widgets. */
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>

/* out_path is read once at module load; last keeps the most recent JSON written, so an unchanged
   screen causes no file write. */
static const char* out_path;
static GString* last;

static void put_string(GString* s, const char* text) {
  g_string_append_c(s, '"');
  for (const unsigned char* p = (const unsigned char*)(text ? text : ""); *p; ++p) {
    if (*p == '"' || *p == '\\') {
      g_string_append_c(s, '\\');
      g_string_append_c(s, (char)*p);
    } else if (*p < 0x20) {
      g_string_append_printf(s, "\\u%04x", *p);
    } else {
      g_string_append_c(s, (char)*p);
    }
  }
  g_string_append_c(s, '"');
}

/* Gives the widget's centre in screen coordinates: top-level origin plus the widget's offset
   inside it plus half its allocation. A window at (100,50) holding an 80x30 widget at (10,20)
   gives cx 150, cy 85. An unrealized top-level leaves every offset at 0. */
static void put_geometry(GString* s, GtkWidget* w) {
  GtkWidget* top = gtk_widget_get_toplevel(w);
  int x = 0, y = 0, ox = 0, oy = 0;
  if (gtk_widget_get_realized(top) && gtk_widget_get_window(top)) {
    gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
    gtk_widget_translate_coordinates(w, top, 0, 0, &x, &y);
  }
  g_string_append_printf(s, ",\"cx\":%d,\"cy\":%d,\"mapped\":%s", ox + x + w->allocation.width / 2,
                         oy + y + w->allocation.height / 2,
                         gtk_widget_get_mapped(w) ? "true" : "false");
}

/* An item whose child is not a label, or that has no child, reports an empty label. */
static const char* menu_item_label(GtkWidget* item) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(item));
  return child && GTK_IS_LABEL(child) ? gtk_label_get_text(GTK_LABEL(child)) : "";
}

static void put_table(GString* s, GtkTreeView* view) {
  g_string_append(s, "{\"kind\":\"table\",\"columns\":[");
  /* Titles come from the view's columns, while cells below come from every model column, shown or
     not. */
  GList* cols = gtk_tree_view_get_columns(view);
  for (GList* c = cols; c; c = c->next) {
    if (c != cols) g_string_append_c(s, ',');
    put_string(s, gtk_tree_view_column_get_title(GTK_TREE_VIEW_COLUMN(c->data)));
  }
  g_list_free(cols);
  g_string_append(s, "],\"rows\":[");
  GtkTreeModel* model = gtk_tree_view_get_model(view);
  GtkTreeIter iter;
  gboolean first = TRUE;
  if (model && gtk_tree_model_get_iter_first(model, &iter)) {
    int n = gtk_tree_model_get_n_columns(model);
    do {
      if (!first) g_string_append_c(s, ',');
      first = FALSE;
      g_string_append_c(s, '[');
      for (int i = 0; i < n; ++i) {
        GValue v = G_VALUE_INIT, t = G_VALUE_INIT;
        gtk_tree_model_get_value(model, &iter, i, &v);
        g_value_init(&t, G_TYPE_STRING);
        /* If a cell's type can't be turned into a string, t stays empty and put_string writes "". */
        g_value_transform(&v, &t);
        if (i) g_string_append_c(s, ',');
        put_string(s, g_value_get_string(&t));
        g_value_unset(&v);
        g_value_unset(&t);
      }
      g_string_append_c(s, ']');
    } while (gtk_tree_model_iter_next(model, &iter));
  }
  g_string_append(s, "]}");
}

static void walk(GtkWidget* w, gpointer data);

/* Each recognised widget writes one JSON object followed by a comma; dump removes the last comma
   of a window. Any other widget returns before the comma and writes nothing. */
static void put_widget(GString* s, GtkWidget* w) {
  const char* sens = gtk_widget_is_sensitive(w) ? "true" : "false";
  if (GTK_IS_TREE_VIEW(w)) {
    put_table(s, GTK_TREE_VIEW(w));
  } else if (GTK_IS_BUTTON(w) && !GTK_IS_COMBO_BOX(gtk_widget_get_parent(w))) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(w));
    /* A button's own label is used first, then the text of a label child. */
    const char* label = gtk_button_get_label(GTK_BUTTON(w));
    if (!label && child && GTK_IS_LABEL(child)) label = gtk_label_get_text(GTK_LABEL(child));
    g_string_append(s, "{\"kind\":\"button\",\"label\":");
    put_string(s, label);
    g_string_append_printf(s, ",\"sensitive\":%s", sens);
    put_geometry(s, w);
    g_string_append_c(s, '}');
  } else if (GTK_IS_MENU_ITEM(w)) {
    GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(w));
    g_string_append(s, "{\"kind\":\"menuitem\",\"label\":");
    put_string(s, menu_item_label(w));
    g_string_append_printf(s, ",\"sensitive\":%s", sens);
    if (sub) {
      /* The submenu's sensitivity is reported apart from the item's, and its entries by label
         only. */
      g_string_append_printf(s, ",\"submenu_sensitive\":%s,\"submenu\":[",
                             gtk_widget_get_sensitive(sub) ? "true" : "false");
      GList* items = gtk_container_get_children(GTK_CONTAINER(sub));
      for (GList* i = items; i; i = i->next) {
        if (i != items) g_string_append_c(s, ',');
        put_string(s, menu_item_label(GTK_WIDGET(i->data)));
      }
      g_list_free(items);
      g_string_append_c(s, ']');
    }
    put_geometry(s, w);
    g_string_append_c(s, '}');
  } else if (GTK_IS_COMBO_BOX(w)) {
    /* The active text is a new string and is freed at once; the items are read from model column 0
       as strings. */
    gchar* active = gtk_combo_box_get_active_text(GTK_COMBO_BOX(w));
    g_string_append(s, "{\"kind\":\"combo\",\"active\":");
    put_string(s, active);
    g_free(active);
    g_string_append(s, ",\"items\":[");
    GtkTreeModel* model = gtk_combo_box_get_model(GTK_COMBO_BOX(w));
    GtkTreeIter iter;
    gboolean first = TRUE;
    if (model && gtk_tree_model_get_iter_first(model, &iter)) {
      do {
        gchar* text = NULL;
        gtk_tree_model_get(model, &iter, 0, &text, -1);
        if (!first) g_string_append_c(s, ',');
        first = FALSE;
        put_string(s, text);
        g_free(text);
      } while (gtk_tree_model_iter_next(model, &iter));
    }
    g_string_append_printf(s, "],\"sensitive\":%s", sens);
    put_geometry(s, w);
    g_string_append_c(s, '}');
  } else if (GTK_IS_PROGRESS_BAR(w)) {
    g_string_append(s, "{\"kind\":\"progress\",\"text\":");
    put_string(s, gtk_progress_bar_get_text(GTK_PROGRESS_BAR(w)));
    g_string_append_printf(s, ",\"fraction\":%.3f}",
                           gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(w)));
  } else if (GTK_IS_LABEL(w)) {
    g_string_append(s, "{\"kind\":\"label\",\"text\":");
    put_string(s, gtk_label_get_text(GTK_LABEL(w)));
    /* Whole: the laid-out text fits the room the label was given. */
    PangoRectangle ink, logical;
    /* The logical extents, not the ink extents, are compared, so the full line box must fit; an
       unmapped label is never whole. */
    pango_layout_get_pixel_extents(gtk_label_get_layout(GTK_LABEL(w)), &ink, &logical);
    gboolean whole = gtk_widget_get_mapped(w) && logical.width <= w->allocation.width &&
                     logical.height <= w->allocation.height;
    g_string_append_printf(s, ",\"whole\":%s}", whole ? "true" : "false");
  } else {
    return;
  }
  g_string_append_c(s, ',');
}

/* An invisible widget hides its whole subtree. Buttons, menu items and combo boxes are reported
   whole by put_widget, so their children are not walked and, for example, a button's label is not
   listed again as a separate label. */
static void walk(GtkWidget* w, gpointer data) {
  GString* s = data;
  if (!gtk_widget_get_visible(w)) return;
  put_widget(s, w);
  if (GTK_IS_CONTAINER(w) && !GTK_IS_BUTTON(w) && !GTK_IS_MENU_ITEM(w) && !GTK_IS_COMBO_BOX(w))
    gtk_container_forall(GTK_CONTAINER(w), walk, s);
}

/* Runs every 50 ms and returns TRUE to keep the timer. Only mapped top-levels are written, each
   with its X window id so a test can address it. */
static gboolean dump(gpointer unused) {
  (void)unused;
  GString* s = g_string_new("{\"windows\":[");
  GList* tops = gtk_window_list_toplevels();
  gboolean first = TRUE;
  for (GList* t = tops; t; t = t->next) {
    GtkWidget* w = GTK_WIDGET(t->data);
    if (!gtk_widget_get_mapped(w)) continue;
    if (!first) g_string_append_c(s, ',');
    first = FALSE;
    g_string_append(s, "{\"title\":");
    put_string(s, gtk_window_get_title(GTK_WINDOW(w)));
    g_string_append(s, ",\"type\":");
    put_string(s, G_OBJECT_TYPE_NAME(w));
    g_string_append_printf(s, ",\"xid\":%lu,\"modal\":%s,\"widgets\":[",
                           (unsigned long)GDK_WINDOW_XID(gtk_widget_get_window(w)),
                           gtk_window_get_modal(GTK_WINDOW(w)) ? "true" : "false");
    gtk_container_forall(GTK_CONTAINER(w), walk, s);
    /* With no widgets the last character is '[', so nothing is cut. */
    if (s->str[s->len - 1] == ',') g_string_truncate(s, s->len - 1);
    g_string_append(s, "]}");
  }
  g_list_free(tops);
  g_string_append(s, "]}\n");
  /* The JSON goes to a ".tmp" file that is then renamed over out_path, so a reader never sees a
     half-written file. */
  if (!last || strcmp(last->str, s->str) != 0) {
    gchar* tmp = g_strconcat(out_path, ".tmp", NULL);
    if (g_file_set_contents(tmp, s->str, (gssize)s->len, NULL)) rename(tmp, out_path);
    g_free(tmp);
    if (last) g_string_free(last, TRUE);
    last = s;
  } else {
    g_string_free(s, TRUE);
  }
  return TRUE;
}

G_MODULE_EXPORT void gtk_module_init(gint* argc, gchar*** argv) {
  (void)argc;
  (void)argv;
  /* Without PELLIN_PROBE_OUT no timer is added and the module does nothing further. */
  out_path = g_getenv("PELLIN_PROBE_OUT");
  if (out_path) g_timeout_add(50, dump, NULL);
}
