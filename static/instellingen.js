// The settings pages in the browser.
//
// Overview ("/instellingen"): moves old links that name a section to its topic
// page, and searches every section (they are on the page, hidden, grouped by
// topic in #instellingen-bron).
//
// Topic pages ("/instellingen/<topic>"): opens the sections, sends anchors that
// are not on the page to the overview (which moves them on), warns before
// leaving with unsaved changes, and keeps these helpers for the sections:
//   - select[data-herlaad]: on change the browser goes to data-herlaad + value
//     + "#" + data-anker (a team choice that reloads the page);
//   - [data-nummervoorbeeld]: the sample ticket number under the four number fields;
//   - button[data-variabele="key"]: inserts "{{key}}" at the cursor of the text field
//     last focused in the same form, else into the form's textarea "tekst";
//   - [data-voorbeeld-van="<field id>"]: shows that field's text with every
//     placeholder filled with a sample value, refreshed on every input;
//   - button[data-bevestig-keuze="<select id>"]: asks the data-bevestig text of
//     the chosen option before the button posts (a restore names its backup).
(function () {
    "use strict";

    // Section anchor -> topic page.
    var onderwerpVan = {
        organisatie: "organisatie", mededeling: "organisatie", talen: "organisatie",
        nummer: "tickets", werktijd: "tickets", inkomend: "tickets", teams: "tickets",
        categorieen: "tickets", locaties: "tickets",
        berichten: "berichten", standaardantwoorden: "berichten",
        meldingen: "meldingen", kanaaltekst: "meldingen",
        opruimen: "mensen", rechten: "mensen",
        api: "koppelingen",
        beveiliging: "beveiliging", netwerk: "beveiliging",
        bewaren: "gegevens", archief: "gegevens", soevereiniteit: "gegevens"
    };

    function schoon(tekst) { return (tekst || "").replace(/\s+/g, " ").trim(); }

    // The text of an element, its parts joined by single blanks.
    function tekstVan(el) {
        var delen = [];
        var loop = function (n) {
            if (n.nodeType === 3) { delen.push(n.nodeValue); return; }
            if (n.nodeType !== 1 || n.tagName === "SCRIPT" || n.tagName === "STYLE" || n.tagName === "OPTION") return;
            for (var c = n.firstChild; c; c = c.nextSibling) loop(c);
        };
        loop(el);
        return schoon(delen.join(" "));
    }

    function bouwIndex() {
        var index = [];
        document.querySelectorAll("#instellingen-bron > [data-onderwerp]").forEach(function (groep) {
            var onderwerp = groep.dataset.onderwerp;
            groep.querySelectorAll("details.sectie").forEach(function (sectie) {
                var link = "/instellingen/" + onderwerp + "#" + sectie.id;
                var titelEl = sectie.querySelector(".sectie-titel");
                var titel = titelEl ? tekstVan(titelEl) : "";
                var kop = sectie.querySelector("summary");
                var kopTekst = kop ? tekstVan(kop) : titel;
                index.push({ tekst: kopTekst, toon: kopTekst, pad: "", link: link });
                sectie.querySelectorAll("label, legend, h3, .middel").forEach(function (el) {
                    var tekst = tekstVan(el);
                    if (tekst.length < 3) return;
                    var extra = [];
                    if (el.dataset.zoek) extra.push(el.dataset.zoek);
                    el.querySelectorAll("[data-zoek]").forEach(function (x) { extra.push(x.dataset.zoek); });
                    var middel = el.querySelector(".middel");
                    var toon = middel ? tekstVan(middel) : tekst;
                    if (toon.length > 90) toon = toon.slice(0, 90);
                    index.push({ tekst: schoon(tekst + " " + extra.join(" ")), toon: toon, pad: titel, link: link });
                });
            });
        });
        document.querySelectorAll("#instellingen-extra a").forEach(function (a) {
            var tekst = tekstVan(a);
            index.push({ tekst: tekst, toon: tekst, pad: "", link: a.getAttribute("href") });
        });
        index.forEach(function (e) { e.klein = e.tekst.toLowerCase(); });
        return index;
    }

    // The hits of a search text: entries holding every word, in index order,
    // without repeats of the same link and text, at most 10.
    function treffers(index, invoer) {
        var woorden = schoon(invoer).toLowerCase().split(" ").filter(Boolean);
        if (!woorden.length) return null;
        var uit = [], gezien = {};
        for (var i = 0; i < index.length && uit.length < 10; i++) {
            var e = index[i];
            if (!woorden.every(function (w) { return e.klein.indexOf(w) !== -1; })) continue;
            var sleutel = e.link + "\n" + e.toon;
            if (gezien[sleutel]) continue;
            gezien[sleutel] = true;
            uit.push(e);
        }
        return uit;
    }

    function zoeken() {
        var vak = document.getElementById("instellingen-zoekvak");
        var lijst = document.getElementById("instellingen-treffers");
        if (!vak || !lijst) return;
        var index = null;
        vak.addEventListener("input", function () {
            if (!index) index = bouwIndex();
            var hits = treffers(index, vak.value);
            lijst.textContent = "";
            if (hits === null) { lijst.hidden = true; return; }
            lijst.hidden = false;
            if (!hits.length) {
                var geen = document.createElement("li");
                geen.className = "zacht";
                geen.textContent = lijst.dataset.geen;
                lijst.appendChild(geen);
                return;
            }
            hits.forEach(function (h) {
                var li = document.createElement("li");
                var a = document.createElement("a");
                a.href = h.link;
                a.textContent = h.toon;
                li.appendChild(a);
                if (h.pad) {
                    var pad = document.createElement("small");
                    pad.className = "zacht";
                    pad.textContent = h.pad;
                    li.appendChild(pad);
                }
                lijst.appendChild(li);
            });
        });
    }

    function onderwerpPagina() {
        document.querySelectorAll(".instellingen.onderwerp details.sectie").forEach(function (d) { d.open = true; });

        // Anchors of sections on another topic page go through the overview.
        document.addEventListener("click", function (e) {
            var a = e.target.closest && e.target.closest("a[href^='#']");
            if (!a) return;
            var id = a.getAttribute("href").slice(1);
            if (id && !document.getElementById(id)) {
                e.preventDefault();
                location.href = "/instellingen#" + id;
            }
        });

        var form = document.getElementById("instellingenform");
        var gewijzigd = false;
        var markeer = function (e) {
            var el = e.target;
            if (!el || el.type === "file" || !el.form || el.form !== form) return;
            gewijzigd = true;
        };
        document.addEventListener("input", markeer, true);
        document.addEventListener("change", markeer, true);
        document.addEventListener("submit", function () { gewijzigd = false; }, true);
        window.addEventListener("beforeunload", function (e) {
            if (!gewijzigd) return;
            e.preventDefault();
            e.returnValue = "";
        });

        document.querySelectorAll("select[data-herlaad]").forEach(function (s) {
            s.addEventListener("change", function () {
                location.href = s.dataset.herlaad + encodeURIComponent(s.value) + (s.dataset.anker ? "#" + s.dataset.anker : "");
            });
        });

        document.querySelectorAll("button[data-bevestig-keuze]").forEach(function (knop) {
            knop.addEventListener("click", function (e) {
                var keuze = document.getElementById(knop.dataset.bevestigKeuze);
                var optie = keuze && keuze.selectedOptions[0];
                if (optie && !confirm(optie.dataset.bevestig)) e.preventDefault();
            });
        });

        document.querySelectorAll("[data-nummervoorbeeld]").forEach(nummerVoorbeeld);
        variabelen();
    }

    function nummerVoorbeeld(vak) {
        var veld = function (naam) { return vak.querySelector("[name='" + naam + "']"); };
        var uit = vak.querySelector("#nummer-voorbeeld");
        var velden = ["nummer_prefix", "nummer_datum", "nummer_lengte", "nummer_scheiding"].map(veld);
        if (!uit || velden.some(function (v) { return !v; })) return;
        var twee = function (n) { return (n < 10 ? "0" : "") + n; };
        var reken = function () {
            var delen = [];
            var prefix = velden[0].value.trim();
            if (prefix) delen.push(prefix);
            var nu = new Date();
            if (velden[1].value === "jaar") delen.push(String(nu.getFullYear()));
            else if (velden[1].value === "dag") delen.push(nu.getFullYear() + twee(nu.getMonth() + 1) + twee(nu.getDate()));
            var cijfers = parseInt(velden[2].value, 10);
            if (isNaN(cijfers) || cijfers < 3) cijfers = 3;
            if (cijfers > 10) cijfers = 10;
            var scheiding = velden[3].value === "geen" ? "" : velden[3].value;
            var volgnummer = "1";
            while (volgnummer.length < cijfers) volgnummer = "0" + volgnummer;
            uit.textContent = delen.join(scheiding) + (delen.length ? scheiding : "") + volgnummer;
        };
        velden.forEach(function (v) {
            v.addEventListener("input", reken);
            v.addEventListener("change", reken);
        });
    }

    // Names, numbers and addresses; the samples in words come with the page (taalVoorbeelden).
    var voorbeeldWaarden = {
        nummer: "T-2026-000123", melder: "Sanne de Vries", melder_email: "sanne@voorbeeld.nl",
        agent: "Pieter Jansen", team: "ICT Servicedesk", deadline: "12-03-2026 17:00", gepland: "11-03-2026 09:00",
        link: "https://servicedesk.voorbeeld.nl/tickets/T-2026-000123",
        volglink: "https://servicedesk.voorbeeld.nl/volg/abc123"
    };

    // The samples that are language come with the page, in the reader's language.
    function taalVoorbeelden() {
        var bron = document.querySelector("[data-voorbeeld-waarden]");
        if (!bron) return;
        ["onderwerp", "organisatie", "status", "privacy", "tekst"].forEach(function (naam) {
            if (bron.dataset[naam]) voorbeeldWaarden[naam] = bron.dataset[naam];
        });
    }

    function vulVoorbeeld(tekst) {
        var uit = tekst.replace(/\{\{([a-z_]+)\}\}/g, function (_, naam) {
            return Object.prototype.hasOwnProperty.call(voorbeeldWaarden, naam) ? voorbeeldWaarden[naam] : "";
        });
        return uit.length > 160 ? uit.slice(0, 160) : uit;
    }

    function variabelen() {
        var laatste = new WeakMap();
        document.addEventListener("focusin", function (e) {
            var el = e.target;
            if (!el.form || !(el.tagName === "TEXTAREA" || (el.tagName === "INPUT" && (el.type === "text" || el.type === "search")))) return;
            laatste.set(el.form, el);
        });
        document.addEventListener("click", function (e) {
            var knop = e.target.closest && e.target.closest("button[data-variabele]");
            if (!knop) return;
            e.preventDefault();
            var form = knop.form;
            var doel = (form && laatste.get(form)) || (form && form.querySelector("textarea[name='tekst']"));
            if (!doel) return;
            var invoeg = "{{" + knop.dataset.variabele + "}}";
            var begin = doel.selectionStart == null ? doel.value.length : doel.selectionStart;
            var eind = doel.selectionEnd == null ? begin : doel.selectionEnd;
            doel.value = doel.value.slice(0, begin) + invoeg + doel.value.slice(eind);
            doel.focus();
            doel.setSelectionRange(begin + invoeg.length, begin + invoeg.length);
            doel.dispatchEvent(new Event("input", { bubbles: true }));
        });
        taalVoorbeelden();
        document.querySelectorAll("[data-voorbeeld-van]").forEach(function (uit) {
            var bron = document.getElementById(uit.dataset.voorbeeldVan);
            if (!bron) return;
            var ververs = function () { uit.textContent = vulVoorbeeld(bron.value); };
            bron.addEventListener("input", ververs);
            ververs();
        });
    }
    if (document.getElementById("instellingen-overzicht")) {
        var anker = location.hash.slice(1);
        if (Object.prototype.hasOwnProperty.call(onderwerpVan, anker))
            location.replace("/instellingen/" + onderwerpVan[anker] + location.search + location.hash);
        else
            zoeken();
    } else if (document.querySelector(".instellingen.onderwerp")) {
        onderwerpPagina();
    }
})();
