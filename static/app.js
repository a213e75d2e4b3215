// Shared page script: a show/hide button beside every password field (the
// button's captions come from the body's data-tonen and data-verbergen), and
// for a form with data-bezig that may take a while, its buttons disabled and
// that text shown once it is sent; and a progress line with data-voortgang (the
// address of a JSON progress answer), which shows the answer's "stap" every 2
// seconds (its own data-bezig while there is none) and, once "bezig" is false,
// goes to data-klaar or reloads the page.
(function () {
    "use strict";
    var velden = function (root) {
        var body = document.body;
        var tonen = body.dataset.tonen || "Show", verbergen = body.dataset.verbergen || "Hide";
        root.querySelectorAll("input[type=password]:not([data-toon])").forEach(function (inp) {
            inp.dataset.toon = "1";
            var vak = document.createElement("span");
            vak.className = "wachtwoordveld";
            inp.parentNode.insertBefore(vak, inp);
            vak.appendChild(inp);
            var b = document.createElement("button");
            b.type = "button";
            b.className = "toon";
            b.textContent = tonen;
            b.addEventListener("click", function () {
                var zicht = inp.type === "password";
                inp.type = zicht ? "text" : "password";
                b.textContent = zicht ? verbergen : tonen;
            });
            vak.appendChild(b);
        });
    };
    document.addEventListener("submit", function (e) {
        var form = e.target;
        if (e.defaultPrevented || !form.dataset || !form.dataset.bezig) return;
        var knop = form.querySelector("button[type=submit], button:not([type])");
        // Disabled only after the submit has gone out: a disabled button is not sent.
        setTimeout(function () {
            form.querySelectorAll("button").forEach(function (b) { b.disabled = true; });
            if (knop) knop.textContent = form.dataset.bezig;
            form.setAttribute("aria-busy", "true");
        }, 0);
    });
    var volg = function (regel) {
        var vraag = function () {
            fetch(regel.dataset.voortgang, {credentials: "same-origin"})
                .then(function (r) { return r.ok ? r.json() : null; })
                .then(function (j) {
                    if (j && j.bezig === false) {
                        if (regel.dataset.klaar) location.href = regel.dataset.klaar; else location.reload();
                        return;
                    }
                    if (j) regel.textContent = j.stap || regel.dataset.bezig || regel.textContent;
                    setTimeout(vraag, 2000);
                })
                .catch(function () { setTimeout(vraag, 2000); });
        };
        setTimeout(vraag, 2000);
    };
    document.addEventListener("DOMContentLoaded", function () {
        velden(document);
        document.querySelectorAll("[data-voortgang]").forEach(volg);
    });
    document.addEventListener("htmx:afterSwap", function (e) { velden(e.target); });
})();
