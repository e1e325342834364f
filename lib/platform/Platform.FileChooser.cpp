#include "Platform.FileChooser.h"

#include <dlfcn.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <string>
#include <type_traits>

#include "Fmx.Log.h"
#include "Platform.Window.h"

namespace platform {

namespace {

// The GTK entry points the chooser uses. Their types come from GTK's headers; the functions
// from the library loaded when the first chooser opens (nothing links GTK).
struct TGtk {
    decltype(&gtk_disable_setlocale) DisableSetlocale = nullptr;
    decltype(&gtk_init_check) InitCheck = nullptr;
    decltype(&gtk_file_chooser_dialog_new) DialogNew = nullptr;
    decltype(&gtk_file_chooser_set_select_multiple) SetSelectMultiple = nullptr;
    decltype(&gtk_file_chooser_set_local_only) SetLocalOnly = nullptr;
    decltype(&gtk_file_chooser_add_filter) AddFilter = nullptr;
    decltype(&gtk_file_chooser_get_filenames) GetFilenames = nullptr;
    decltype(&gtk_file_filter_new) FilterNew = nullptr;
    decltype(&gtk_file_filter_set_name) FilterSetName = nullptr;
    decltype(&gtk_file_filter_add_pattern) FilterAddPattern = nullptr;
    decltype(&gtk_widget_show) WidgetShow = nullptr;
    decltype(&gtk_widget_destroy) WidgetDestroy = nullptr;
    decltype(&gtk_widget_hide) WidgetHide = nullptr;
    decltype(&gtk_window_set_modal) SetModal = nullptr;
    decltype(&gtk_window_present) Present = nullptr;
    decltype(&g_signal_connect_data) SignalConnect = nullptr;
    decltype(&g_object_ref) Ref = nullptr;
    decltype(&g_object_unref) Unref = nullptr;
    decltype(&g_main_context_iteration) Iteration = nullptr;
    decltype(&g_free) Free = nullptr;
    decltype(&g_slist_free) SListFree = nullptr;
    decltype(&gtk_widget_realize) Realize = nullptr;
    decltype(&gtk_widget_get_window) GetWindow = nullptr;
    decltype(&gdk_window_get_display) WindowDisplay = nullptr;
    decltype(&gdk_window_set_transient_for) SetTransientFor = nullptr;
    // GDK's X11 side (its header brings Xlib's along): a window of another client by its id.
    GdkWindow* (*ForeignWindow)(GdkDisplay*, unsigned long) = nullptr;
    // GDK's own connection to the server (an Xlib Display*).
    decltype(&gdk_display_get_default) DefaultDisplay = nullptr;
    void* (*XDisplay)(GdkDisplay*) = nullptr;
};

// GTK loaded and started once for the process (it cannot be unloaded); none, with the reason,
// when that failed.
const TGtk* Gtk(std::string& AError)
{
    static std::string error;
    static const TGtk* loaded = []() -> const TGtk* {
        // Global: GTK's own modules (image loaders, input methods) find its symbols.
        void* library = dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_GLOBAL);
        if (library == nullptr) {
            const char* reason = dlerror();
            error = reason != nullptr ? reason : "libgtk-3.so.0 not found";
            return nullptr;
        }
        static TGtk gtk;
        bool complete = true;
        const auto bind = [&](auto& AFunction, const char* AName) {
            AFunction = reinterpret_cast<std::remove_reference_t<decltype(AFunction)>>(dlsym(library, AName));
            if (AFunction == nullptr && complete) {
                error = std::string("GTK has no ") + AName;
                complete = false;
            }
        };
        bind(gtk.DisableSetlocale, "gtk_disable_setlocale");
        bind(gtk.InitCheck, "gtk_init_check");
        bind(gtk.DialogNew, "gtk_file_chooser_dialog_new");
        bind(gtk.SetSelectMultiple, "gtk_file_chooser_set_select_multiple");
        bind(gtk.SetLocalOnly, "gtk_file_chooser_set_local_only");
        bind(gtk.AddFilter, "gtk_file_chooser_add_filter");
        bind(gtk.GetFilenames, "gtk_file_chooser_get_filenames");
        bind(gtk.FilterNew, "gtk_file_filter_new");
        bind(gtk.FilterSetName, "gtk_file_filter_set_name");
        bind(gtk.FilterAddPattern, "gtk_file_filter_add_pattern");
        bind(gtk.WidgetShow, "gtk_widget_show");
        bind(gtk.WidgetDestroy, "gtk_widget_destroy");
        bind(gtk.WidgetHide, "gtk_widget_hide");
        bind(gtk.SetModal, "gtk_window_set_modal");
        bind(gtk.Present, "gtk_window_present");
        bind(gtk.SignalConnect, "g_signal_connect_data");
        bind(gtk.Ref, "g_object_ref");
        bind(gtk.Unref, "g_object_unref");
        bind(gtk.Iteration, "g_main_context_iteration");
        bind(gtk.Free, "g_free");
        bind(gtk.SListFree, "g_slist_free");
        bind(gtk.Realize, "gtk_widget_realize");
        bind(gtk.GetWindow, "gtk_widget_get_window");
        bind(gtk.WindowDisplay, "gdk_window_get_display");
        bind(gtk.SetTransientFor, "gdk_window_set_transient_for");
        bind(gtk.ForeignWindow, "gdk_x11_window_foreign_new_for_display");
        bind(gtk.DefaultDisplay, "gdk_display_get_default");
        bind(gtk.XDisplay, "gdk_x11_display_get_xdisplay");
        if (!complete)
            return nullptr;
        // Number text never depends on the locale here: GTK must leave the process's alone.
        gtk.DisableSetlocale();
        int argc = 0;
        char** argv = nullptr;
        const bool started = gtk.InitCheck(&argc, &argv);
        // GDK has made its X error handlers the process's: they end the process when any
        // connection breaks. They keep serving GDK's own connection only.
        GdkDisplay* display = started ? gtk.DefaultDisplay() : nullptr;
        KeepXHandlersAfter(display != nullptr ? gtk.XDisplay(display) : nullptr);
        if (!started) {
            error = "GTK could not open the display";
            return nullptr;
        }
        return &gtk;
    }();
    AError = error;
    return loaded;
}

struct TResponse {
    bool Done = false;
    gint Id = GTK_RESPONSE_NONE;
};

void OnResponse(GtkDialog*, gint AResponse, gpointer AData)
{
    auto* response = static_cast<TResponse*>(AData);
    response->Done = true;
    response->Id = AResponse;
}

// Closing the window answers as a response (the dialog's own handler, which runs first), and
// the window stays until the chooser is done with it.
gboolean KeepOnDelete(GtkWidget*, GdkEvent*, gpointer)
{
    return TRUE;
}

// GTK's pending events, handled; the X server asked first, so that what it still has to say
// about the window arrives now.
void Drain(const TGtk& AGtk)
{
    // Until two rounds 20 ms apart find nothing to do (a second at most).
    for (int round = 0, quiet = 0; round < 50 && quiet < 2; ++round) {
        bool busy = false;
        while (AGtk.Iteration(nullptr, FALSE))
            busy = true;
        quiet = busy ? 0 : quiet + 1;
        usleep(20000);
    }
}

void AddFilter(const TGtk& AGtk, GtkFileChooser* AChooser, const std::string& AName,
               const std::vector<std::string>& APatterns)
{
    GtkFileFilter* filter = AGtk.FilterNew();
    AGtk.FilterSetName(filter, AName.c_str());
    for (const std::string& pattern : APatterns)
        AGtk.FilterAddPattern(filter, pattern.c_str());
    AGtk.AddFilter(AChooser, filter);
}

} // namespace

bool ChooseFilesToOpen(const TFileChooserOptions& AOptions, std::vector<std::string>& AFiles,
                       const std::function<void()>& AIdle)
{
    AFiles.clear();
    std::string error;
    const TGtk* gtk = Gtk(error);
    if (gtk == nullptr) {
        fmx::Log::d("the file chooser cannot open: %s", error);
        return false;
    }
    // From the chooser's first request to its last, a loss of GTK's connection is said to be
    // the chooser's.
    struct TOpen {
        TOpen() { NoteLibraryWindowOpen(true); }
        ~TOpen() { NoteLibraryWindowOpen(false); }
        TOpen(const TOpen&) = delete;
        TOpen& operator=(const TOpen&) = delete;
    } open;
    GtkWidget* dialog = gtk->DialogNew(AOptions.Title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
                                       GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    if (dialog == nullptr) {
        fmx::Log::d("the file chooser cannot open: GTK made no dialog");
        return false;
    }
    auto* chooser = reinterpret_cast<GtkFileChooser*>(dialog);
    gtk->SetSelectMultiple(chooser, AOptions.MultiSelect ? TRUE : FALSE);
    gtk->SetLocalOnly(chooser, TRUE);
    if (!AOptions.DefaultExt.empty()) {
        std::string extension = AOptions.DefaultExt.front() == '.' ? AOptions.DefaultExt : "." + AOptions.DefaultExt;
        std::string upper = extension;
        for (char& c : upper)
            c = char(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        AddFilter(*gtk, chooser, "*" + extension, {"*" + extension, "*" + upper});
        AddFilter(*gtk, chooser, "*", {"*"});
    }
    // Ours until it is destroyed below, whatever the window manager does to it.
    gtk->Ref(dialog);
    TResponse response;
    gtk->SignalConnect(dialog, "response", G_CALLBACK(OnResponse), &response, nullptr, GConnectFlags(0));
    gtk->SignalConnect(dialog, "delete-event", G_CALLBACK(KeepOnDelete), nullptr, nullptr, GConnectFlags(0));
    gtk->SetModal(reinterpret_cast<GtkWindow*>(dialog), TRUE);
    // A dialog of the owner's: the owner is a window of another client (ours, on the program's
    // own connection), known to GDK by its id only. Set before the dialog is mapped, so the
    // window manager places it as the owner's from the start. The owner's GDK object is kept
    // for the process's life: letting go of the last reference to another client's window makes
    // GDK withdraw it and ask it to close.
    if (AOptions.Owner != 0) {
        gtk->Realize(dialog);
        if (GdkWindow* own = gtk->GetWindow(dialog)) {
            if (GdkWindow* owner =
                    gtk->ForeignWindow(gtk->WindowDisplay(own), static_cast<unsigned long>(AOptions.Owner)))
                gtk->SetTransientFor(own, owner);
            else
                fmx::Log::d("the file chooser has no owner: window %s is gone", std::to_string(AOptions.Owner));
        }
    }
    gtk->WidgetShow(dialog);
    gtk->Present(reinterpret_cast<GtkWindow*>(dialog));
    // GTK's events and the program's own, in turn, until the chooser answers.
    while (!response.Done) {
        while (gtk->Iteration(nullptr, FALSE) && !response.Done) {}
        if (response.Done)
            break;
        if (AIdle)
            AIdle();
        usleep(5000);
    }
    if (response.Id == GTK_RESPONSE_ACCEPT) {
        GSList* names = gtk->GetFilenames(chooser);
        for (GSList* node = names; node != nullptr; node = node->next) {
            if (node->data != nullptr) {
                AFiles.emplace_back(static_cast<const char*>(node->data));
                gtk->Free(node->data);
            }
        }
        gtk->SListFree(names);
    }
    // Hidden first: events still on their way (the release of the key that confirmed) reach a
    // window that is still there.
    Drain(*gtk);
    gtk->WidgetHide(dialog);
    Drain(*gtk);
    gtk->WidgetDestroy(dialog);
    gtk->Unref(dialog);
    Drain(*gtk);
    return !AFiles.empty();
}

} // namespace platform
