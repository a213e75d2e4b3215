// Shared page script: a show/hide button beside every password field. The
// button's captions come from the body's data-tonen and data-verbergen.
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
    document.addEventListener("DOMContentLoaded", function () { velden(document); });
    document.addEventListener("htmx:afterSwap", function (e) { velden(e.target); });
})();
