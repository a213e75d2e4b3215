// orvanta-tray: the desk's icon in the notification area of an administrator's
// desktop. GTK 3 draws it; kern.h decides what it shows and systeem.h does the
// work. Everything GTK happens on the main thread: a command runs in a thread of
// its own and hands its outcome back through g_idle_add.
#include <gtk/gtk.h>
#include <libnotify/notify.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kern.h"
#include "systeem.h"
#include "wintaal/wintaal.h"

namespace {

namespace fs = std::filesystem;
using namespace orvanta::vak;

// State shared by the whole tray. Only the main thread touches it, so it has no lock; worker
// threads get copies of what they need.
struct Vak {
    GtkStatusIcon* pictogram = nullptr;
    fs::path programmaMap, eigen;
    std::unique_ptr<Zelfherstart> herstart;
    Dienst status = onbekend;
    // The command in progress, empty when idle. It doubles as the gate: alsBeheerder and bijwerken
    // refuse while it is set, so one command runs at a time.
    std::string bezig;
    bool nl = false;
    // A finished thread stays here until ronde or main joins it; destroying a std::thread that is
    // still joinable would end the program through std::terminate.
    std::vector<std::thread> taken;  // joined before the program ends
};

Vak vak;

std::string T(std::string_view nederlands, std::string_view engels) {
    return std::string(vak.nl ? nederlands : engels);
}

void werkTipBij() {
    gtk_status_icon_set_tooltip_text(vak.pictogram,
                                     Knip(Tip(vak.bezig, vak.status, ORVANTA_VERSION, vak.nl), kTipVeld).c_str());
}

void ballon(const Melding& m) {
    NotifyNotification* n = notify_notification_new(BallonTitel(m.titel).c_str(), Knip(m.tekst, kInfoVeld).c_str(),
                                                    m.fout ? "dialog-error" : "dialog-information");
    notify_notification_set_urgency(n, m.fout ? NOTIFY_URGENCY_CRITICAL : NOTIFY_URGENCY_NORMAL);
    notify_notification_show(n, nullptr);
    g_object_unref(n);
}

// Runs `f` on the main thread.
template <class F>
void opHoofdDraad(F f) {
    // GLib carries a single pointer, so the callable moves to the heap. The unique_ptr in the
    // callback frees it after its one run; G_SOURCE_REMOVE is what keeps it from running again on
    // freed memory.
    auto* taak = new F(std::move(f));
    g_idle_add(
        [](gpointer p) -> gboolean {
            std::unique_ptr<F> t(static_cast<F*>(p));
            (*t)();
            return G_SOURCE_REMOVE;
        },
        taak);
}

void open() {
    // Read at each click, so a desk that came back on another port is found without restarting the
    // tray.
    const std::string adres = Adres(LeesTekst(vak.programmaMap / "orvanta-adres.txt"));
    g_app_info_launch_default_for_uri(adres.c_str(), nullptr, nullptr);
}

void toonUitkomst(const std::optional<Melding>& m) {
    vak.bezig.clear();
    werkTipBij();
    if (m) ballon(*m);
}

// Starts a command with administrator rights and returns at once: true means that its thread has
// begun, not that it succeeded. The outcome arrives later through toonUitkomst.
bool alsBeheerder(const std::string& opdracht, const std::string& titel) {
    if (!vak.bezig.empty()) return false;
    if (!fs::exists(vak.programmaMap / "orvanta")) {
        ballon({titel, T("orvanta staat niet in ", "orvanta is not in ") + vak.programmaMap.string() + ".", true});
        return false;
    }
    vak.bezig = opdracht;
    werkTipBij();
    const fs::path map = vak.programmaMap;
    const bool nl = vak.nl;
    vak.taken.emplace_back([map, opdracht, titel, nl] {
        const int code = AlsBeheerder(map, opdracht);
        // The outcome file is read after the command has ended, because the command writes it as
        // its last step.
        auto melding = NaAlsBeheerder(titel, code, LeesTekst(map / "orvanta-melding.txt"), nl);
        opHoofdDraad([melding] { toonUitkomst(melding); });
    });
    return true;
}

// Tries the desk's own local request first, which goes without pkexec. Only when NaLokaalBijwerken
// has no message for the answer does the elevated command take over.
void bijwerken() {
    if (!vak.bezig.empty()) return;
    vak.bezig = "bijwerken";
    werkTipBij();
    const std::string titel = T("Bijwerken", "Update");
    const std::string adres = Adres(LeesTekst(vak.programmaMap / "orvanta-adres.txt"));
    vak.taken.emplace_back([titel, adres] {
        const LokaalAntwoord a = LokaalBijwerken(adres);
        auto melding = NaLokaalBijwerken(titel, a.status, a.body);
        opHoofdDraad([melding, titel] {
            if (melding) return toonUitkomst(melding);
            // alsBeheerder refuses while bezig is set, so it has to be emptied first. Both steps
            // run in one main-loop callback, so no click can come between them.
            vak.bezig.clear();
            alsBeheerder("bijwerken", titel);
        });
    });
}

void sluit() {
    gtk_status_icon_set_visible(vak.pictogram, FALSE);
    gtk_main_quit();
}

void afsluiten() {
    if (vak.status != actief) return sluit();
    GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s",
                                          AfsluitVraag(vak.nl).c_str());
    gtk_window_set_title(GTK_WINDOW(d), "Orvanta");
    gtk_window_set_keep_above(GTK_WINDOW(d), TRUE);
    gtk_dialog_add_buttons(GTK_DIALOG(d), T("Ja", "Yes").c_str(), GTK_RESPONSE_YES, T("Nee", "No").c_str(),
                           GTK_RESPONSE_NO, T("Annuleren", "Cancel").c_str(), GTK_RESPONSE_CANCEL, nullptr);
    const int antwoord = gtk_dialog_run(GTK_DIALOG(d));
    gtk_widget_destroy(d);
    // Yes stops the service and keeps the tray, No closes the tray and leaves the service running,
    // Cancel or closing the window changes nothing.
    if (antwoord == GTK_RESPONSE_YES) {
        if (alsBeheerder("stop", T("Stoppen", "Stop"))) {
            // Set ahead of the facts; the state that systemctl reports takes its place at the next
            // reading.
            vak.status = stopt;
            werkTipBij();
        }
    } else if (antwoord == GTK_RESPONSE_NO) {
        sluit();
    }
}

void kies(MenuItem::Id id) {
    switch (id) {
        case MenuItem::openen:
            return open();
        case MenuItem::herstarten:
            alsBeheerder("herstart", T("Herstarten", "Restart"));
            return;
        case MenuItem::starten:
            alsBeheerder("start", T("Starten", "Start"));
            return;
        case MenuItem::bijwerken:
            return bijwerken();
        case MenuItem::afsluiten:
            return afsluiten();
        case MenuItem::scheiding:
            return;
    }
}

void toonMenu(GtkStatusIcon*, guint knop, guint32 tijd, gpointer) {
    vak.status = LeesDienst();
    GtkWidget* menu = gtk_menu_new();
    for (const MenuItem& m : Menu(vak.status, vak.bezig, vak.nl)) {
        if (m.id == MenuItem::scheiding) {
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
            continue;
        }
        GtkWidget* item = gtk_menu_item_new_with_label(m.tekst.c_str());
        if (m.standaard) {
            GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
            gtk_label_set_markup(GTK_LABEL(label),
                                 ("<b>" + std::string(g_markup_escape_text(m.tekst.c_str(), -1)) + "</b>").c_str());
        }
        gtk_widget_set_sensitive(item, !m.grijs);
        // The id travels inside the pointer value itself, so nothing has to be allocated or freed
        // for the handler.
        g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer id) {
                             kies(static_cast<MenuItem::Id>(GPOINTER_TO_INT(id)));
                         }),
                         GINT_TO_POINTER(m.id));
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_widget_show_all(menu);
    g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* m, gpointer) {
                         // Destroyed after the chosen item's handler has run.
                         g_idle_add(
                             [](gpointer w) -> gboolean {
                                 gtk_widget_destroy(GTK_WIDGET(w));
                                 return G_SOURCE_REMOVE;
                             },
                             m);
                     }),
                     nullptr);
    gtk_menu_popup(GTK_MENU(menu), nullptr, nullptr, gtk_status_icon_position_menu, vak.pictogram, knop, tijd);
}

gboolean ronde(gpointer) {
    if (const Dienst nu = LeesDienst(); nu != vak.status) {
        vak.status = nu;
        werkTipBij();
    }
    // A copy that an update replaced starts the new one in its place, once no
    // command of its own is running; when that fails it goes on as it was.
    if (vak.herstart->Tik(InfoVan(vak.eigen)) && vak.bezig.empty()) {
        // An empty bezig means the workers have already posted their outcomes, so these joins are
        // short. They come before execv because that call wipes out all other threads.
        for (std::thread& t : vak.taken) t.join();
        vak.taken.clear();
        notify_uninit();
        const std::string pad = vak.eigen.string();
        // The new copy gets just its own path as argument. The lock file was opened with
        // O_CLOEXEC, so a successful execv releases the slot and the new copy can take it.
        char* argv[] = {const_cast<char*>(pad.c_str()), nullptr};
        ::execv(pad.c_str(), argv);
        // Reached only when execv failed, as it does not return otherwise; balloons then need
        // libnotify again.
        notify_init("Orvanta");
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    vak.nl = orvanta::wintaal::IsNederlands();
    Slot slot;
    if (!slot.Vast()) return 0;
    std::error_code ec;
    // Kept from the start: once an update replaces the file, this link reads as the old path with
    // "(deleted)" behind it, which ronde could not start.
    vak.eigen = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return 0;
    vak.programmaMap = vak.eigen.parent_path();
    vak.herstart = std::make_unique<Zelfherstart>(InfoVan(vak.eigen));

    // Without a display gtk_init_check returns FALSE, where gtk_init would end the program itself
    // before this message could be printed.
    if (!gtk_init_check(&argc, &argv)) {
        fprintf(stderr, "%s\n",
                T("Orvanta kon zijn pictogram niet in het systeemvak zetten: geen bureaublad",
                  "Orvanta could not add its icon to the notification area: no desktop")
                    .c_str());
        return 1;
    }
    notify_init("Orvanta");
    vak.status = LeesDienst();
    vak.pictogram = gtk_status_icon_new_from_icon_name("orvanta");
    if (!gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), "orvanta"))
        gtk_status_icon_set_from_icon_name(vak.pictogram, "applications-system");
    gtk_status_icon_set_title(vak.pictogram, "Orvanta");
    gtk_status_icon_set_name(vak.pictogram, "orvanta-tray");
    werkTipBij();
    g_signal_connect(vak.pictogram, "activate", G_CALLBACK(+[](GtkStatusIcon*, gpointer) { open(); }), nullptr);
    g_signal_connect(vak.pictogram, "popup-menu", G_CALLBACK(toonMenu), nullptr);
    gtk_status_icon_set_visible(vak.pictogram, TRUE);
    g_timeout_add(5000, ronde, nullptr);

    gtk_main();

    // The icon is gone by now, but a command still running is waited for, and the slot stays
    // locked until main returns.
    for (std::thread& t : vak.taken) t.join();
    notify_uninit();
    return 0;
}
