// The directory import page ("/koppelingen/import") in the browser.
//
// Rule form (#import-regel): the kind shows either the group list or the text field
// (a department, an office, or a group id when the list could not be fetched); the
// search narrows the list, a chosen group fills the hidden value and name, and the
// save button stays disabled until the rule names a group or a text. Only the
// fields of the shown choice are posted.
//
// Schedule: the "now" button fills the first moment with the browser's local time.
//
// A running import (#import-bezig): the page reloads every three seconds until it is done.
//
// Preview (#import-rijen): a filter over name, address, department and office, and
// pages of 50 rows with the range shown in #import-blad.
(function () {
    "use strict";

    var kPerPagina = 50;

    function klein(tekst) { return (tekst || "").trim().toLowerCase(); }

    function regelFormulier(form) {
        var soort = form.elements.soort;
        var eigen = form.elements.waarde_eigen;
        var eigenVak = document.getElementById("import-eigen");
        var keuze = document.getElementById("import-groepkeuze");  // absent when the group list failed
        var knop = form.querySelector("button[type=submit]");
        var waarde = document.getElementById("import-waarde");
        var naam = document.getElementById("import-naam");
        var lijst = document.getElementById("import-groepen");
        var zoek = document.getElementById("import-groepzoek");
        var geen = document.getElementById("import-geengroep");

        var uitLijst = function () { return keuze !== null && soort.value === "groep"; };
        var bijwerken = function () {
            var groep = uitLijst();
            if (keuze !== null) {
                keuze.classList.toggle("verborgen", !groep);
                eigenVak.classList.toggle("verborgen", groep);
                waarde.disabled = naam.disabled = !groep;
                eigen.disabled = groep;
            }
            knop.disabled = groep ? waarde.value === "" : eigen.value.trim() === "";
        };
        var kies = function (optie) {
            lijst.value = optie.value;
            waarde.value = optie.value;
            naam.value = optie.textContent.trim();
            bijwerken();
        };

        soort.addEventListener("change", bijwerken);
        eigen.addEventListener("input", bijwerken);
        if (keuze !== null) {
            lijst.addEventListener("change", function () {
                var optie = lijst.options[lijst.selectedIndex];
                if (optie) kies(optie);
            });
            zoek.addEventListener("input", function () {
                var q = klein(zoek.value);
                var zichtbaar = 0;
                Array.prototype.forEach.call(lijst.options, function (o) {
                    o.hidden = q !== "" && klein(o.textContent).indexOf(q) < 0;
                    if (!o.hidden) zichtbaar++;
                });
                geen.classList.toggle("verborgen", zichtbaar > 0);
            });
            // Enter in the search takes the only group left instead of posting a half rule.
            zoek.addEventListener("keydown", function (e) {
                if (e.key !== "Enter") return;
                e.preventDefault();
                var over = Array.prototype.filter.call(lijst.options, function (o) { return !o.hidden; });
                if (over.length === 1) kies(over[0]);
            });
        }
        bijwerken();
    }

    function tweeCijfers(n) { return (n < 10 ? "0" : "") + n; }

    // The datetime-local form of the browser's current time, to the minute.
    function nuLokaal() {
        var d = new Date();
        return d.getFullYear() + "-" + tweeCijfers(d.getMonth() + 1) + "-" + tweeCijfers(d.getDate()) + "T" +
            tweeCijfers(d.getHours()) + ":" + tweeCijfers(d.getMinutes());
    }

    function voorbeeldTabel(tabel) {
        var rijen = Array.prototype.slice.call(tabel.tBodies[0].rows);
        var filter = document.getElementById("import-filter");
        var bladeren = document.getElementById("import-bladeren");
        var stand = document.getElementById("import-blad");
        var vorige = bladeren.querySelector("[data-blad='-1']");
        var volgende = bladeren.querySelector("[data-blad='1']");
        // Name, address, department and office: the first four cells.
        var teksten = rijen.map(function (r) {
            return Array.prototype.slice.call(r.cells, 0, 4).map(function (c) { return klein(c.textContent); });
        });
        var treffers = rijen;
        var pagina = 0;

        var toon = function () {
            var van = pagina * kPerPagina;
            var tot = Math.min(van + kPerPagina, treffers.length);
            rijen.forEach(function (r) { r.classList.add("verborgen"); });
            treffers.slice(van, tot).forEach(function (r) { r.classList.remove("verborgen"); });
            stand.textContent = bladeren.dataset.tekst.replace("{van}", treffers.length ? van + 1 : 0)
                .replace("{tot}", tot).replace("{totaal}", treffers.length);
            vorige.disabled = pagina === 0;
            volgende.disabled = tot >= treffers.length;
        };
        var filteren = function () {
            var q = klein(filter.value);
            treffers = rijen.filter(function (r, i) {
                return q === "" || teksten[i].some(function (t) { return t.indexOf(q) >= 0; });
            });
            pagina = 0;
            toon();
        };

        filter.addEventListener("input", filteren);
        // A filled-in filter from a reload or the back button counts from the start.
        filteren();
        bladeren.addEventListener("click", function (e) {
            var knop = e.target.closest("[data-blad]");
            if (!knop) return;
            pagina += Number(knop.dataset.blad);
            toon();
        });
    }

    var regel = document.getElementById("import-regel");
    if (regel) regelFormulier(regel);

    var nu = document.getElementById("import-nu");
    if (nu) {
        nu.addEventListener("click", function () {
            document.getElementById("import-start").value = nuLokaal();
        });
    }

    var tabel = document.getElementById("import-rijen");
    if (tabel) voorbeeldTabel(tabel);

    // A running import: look again every few seconds until its outcome is there.
    if (document.getElementById("import-bezig")) setTimeout(function () { location.reload(); }, 3000);
})();
