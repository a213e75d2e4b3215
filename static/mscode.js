// The device-code panel of the Microsoft 365 wizard (#ms-code).
//
// The button copies the user code to the clipboard (the clipboard interface in a secure
// context, else a temporary text field and the copy command), says so, and opens
// Microsoft's page in a new tab without opener.
//
// The page posts the poll form (#ms-poll) itself 5 seconds after loading and again 5
// seconds after each answer that still waits ("melding=mswacht" in the next address).
// The poll is marked with the header X-Orvanta-Peiling, so the server answers with the
// next address (header X-Orvanta-Vervolg) instead of a redirect: fetch would follow a
// redirect and load that page out of sight, using up the one-time notice it shows. Any
// answer but waiting sends the page there with "#ms" as anchor. A failed request is tried
// again after 10 seconds; 15 minutes after loading the page stops polling.
(function () {
    "use strict";

    var kWacht = 5000, kOpnieuw = 10000, kTot = 15 * 60 * 1000;

    function kopieer(tekst) {
        if (window.isSecureContext && navigator.clipboard) return navigator.clipboard.writeText(tekst);
        var veld = document.createElement("textarea");
        veld.value = tekst;
        veld.setAttribute("readonly", "");
        veld.style.position = "fixed";
        veld.style.opacity = "0";
        document.body.appendChild(veld);
        veld.select();
        try {
            document.execCommand("copy");
        } finally {
            document.body.removeChild(veld);
        }
        return Promise.resolve();
    }

    function knop(paneel) {
        var open = document.getElementById("ms-open");
        var code = document.getElementById("ms-usercode");
        var gemeld = document.getElementById("ms-gekopieerd");
        if (!open || !code) return;
        open.addEventListener("click", function () {
            var klaar = function () { if (gemeld) gemeld.textContent = paneel.dataset.gekopieerd; };
            kopieer(code.textContent.trim()).then(klaar, klaar);
            window.open(paneel.dataset.uri, "_blank", "noopener");
        });
    }

    function polling(form) {
        var begin = Date.now();
        function volgende(ms) {
            if (Date.now() - begin + ms > kTot) return;
            window.setTimeout(vraag, ms);
        }
        function vraag() {
            fetch(form.action, {
                method: "POST",
                body: new FormData(form),
                credentials: "same-origin",
                headers: { "X-Orvanta-Peiling": "1" },
                redirect: "manual"
            })
                .then(function (antwoord) {
                    var vervolg = antwoord.headers.get("X-Orvanta-Vervolg");
                    if (!vervolg) return volgende(kOpnieuw);
                    if (vervolg.indexOf("melding=mswacht") >= 0) return volgende(kWacht);
                    var doel = new URL(vervolg, window.location.href).href.split("#")[0];
                    if (doel !== window.location.href.split("#")[0]) return window.location.assign(doel + "#ms");
                    window.location.hash = "ms";
                    window.location.reload();
                })
                .catch(function () { volgende(kOpnieuw); });
        }
        volgende(kWacht);
    }

    var paneel = document.getElementById("ms-code");
    if (!paneel) return;
    knop(paneel);
    var form = document.getElementById("ms-poll");
    if (form) polling(form);
})();
