// The HTTPS wizard in a real browser against the running desk: the choice, the
// own road with its errors, the status page, the root as DER that really
// verifies the listener, the upload road, the Let's Encrypt errors that need no
// network, and turning HTTPS off, which lands on the plain address. The firewall
// box stays unticked here: the desk would change this machine's firewall.
"use strict";
const { test, after } = require("node:test");
const assert = require("node:assert/strict");
const crypto = require("node:crypto");
const fs = require("node:fs");
const https = require("node:https");
const net = require("node:net");
const os = require("node:os");
const path = require("node:path");
const { execFileSync } = require("node:child_process");
const h = require("./hulp");

after(h.sluit);

const beheerder = (opties) => h.ingelogd("ben@voorbeeld.test", opties);
const plainPoort = Number(new URL(h.basis).port);

// Fills the common part of a road (port, no redirect, no firewall) and submits; `status` is
// the answer's: a refused road answers 422 with its form, what was typed still in it.
let status = 0;
async function verstuur(page, poort) {
    await page.fill("input[name=poort]", String(poort));
    await page.uncheck("input[name=firewall]");
    const [antwoord] = await Promise.all([
        page.waitForNavigation({ waitUntil: "load" }),
        page.click("form.kaart button[type=submit]"),
    ]);
    status = antwoord.status();
    return new URL(page.url());
}

// The browser reports each 422 answer of a refused road on its console: expected here.
const geweigerdeRoute = (f) => f === "console: Failed to load resource: the server responded with a status of 422 (Unprocessable Entity)";

// The road's refusal: its form again (no redirect), the firewall box as it was left.
async function geweigerd(page, waar, road) {
    assert.equal(status, 422);
    assert.equal(waar.pathname, `/instellingen/https/${road}`);
    assert.equal(await page.isChecked("input[name=firewall]"), false);
}

async function foutTekst(page) {
    return (await page.textContent("#wizardfout")).trim();
}

// A GET over TLS that trusts only `caPem`: the status code. A listener moving to
// another port starts a moment after the answer, so a refused connection is
// tried again for a few seconds.
async function haalVia(poort, caPem, pad) {
    const een = () => new Promise((klaar, faal) => {
        https.get({ host: "127.0.0.1", port: poort, path: pad, ca: caPem }, (res) => {
            res.resume();
            klaar(res.statusCode);
        }).on("error", faal);
    });
    for (let poging = 0; ; poging++) {
        try {
            return await een();
        } catch (e) {
            if (e.code !== "ECONNREFUSED" || poging >= 50) throw e;
            await new Promise((klaar) => setTimeout(klaar, 100));
        }
    }
}

test("the choice, the own road's errors and its start, the root that verifies it", async () => {
    const { page, fouten } = await beheerder();
    await h.open(page, "/instellingen/https");
    assert.equal(await page.locator(".https-kaarten .kaart").count(), 3);
    await page.screenshot({ path: path.join(os.tmpdir(), "orvanta-https-kies.png"), fullPage: true });

    await page.click("a[href='/instellingen/https?stap=eigen']");
    // Nothing stored yet: every name found is ticked, the request's own host among them.
    const namen = await page.$$eval("input[name=naam]", (l) => l.map((i) => [i.value, i.checked]));
    assert.ok(namen.some(([n, aan]) => n === "127.0.0.1" && aan), JSON.stringify(namen));
    assert.ok(namen.every(([, aan]) => aan), JSON.stringify(namen));

    // The plain port itself.
    let waar = await verstuur(page, plainPoort);
    await geweigerd(page, waar, "eigen");
    assert.equal(await page.inputValue("input[name=poort]"), String(plainPoort));
    assert.equal(await foutTekst(page),
        `Kies een poort tussen 1 en 65535 die niet gelijk is aan de gewone poort (${plainPoort}).`);

    // A port another program holds.
    const bezet = net.createServer();
    await new Promise((klaar) => bezet.listen(0, "0.0.0.0", klaar));
    waar = await verstuur(page, bezet.address().port);
    bezet.close();
    await geweigerd(page, waar, "eigen");
    assert.equal(await foutTekst(page), "Die poort is al in gebruik. Kies een andere poort.");

    // No name at all.
    for (const vak of await page.$$("input[name=naam]")) await vak.uncheck();
    waar = await verstuur(page, await h.vrijePoort());
    await geweigerd(page, waar, "eigen");
    assert.ok((await page.$$eval("input[name=naam]", (l) => l.every((i) => !i.checked))), "the unticked names stay unticked");
    assert.equal(await foutTekst(page), "Kies of vul minstens één naam in.");

    // Only 127.0.0.1 and an extra name: HTTPS starts on the chosen port.
    for (const vak of await page.$$("input[name=naam]")) {
        if ((await vak.getAttribute("value")) !== "127.0.0.1") await vak.uncheck();
        else await vak.check();
    }
    await page.fill("textarea[name=extra]", "desk.voorbeeld.test");
    const poort = await h.vrijePoort();
    waar = await verstuur(page, poort);
    assert.equal(waar.pathname + waar.search, "/instellingen/https?stap=status&melding=aan");
    const status = await page.textContent("#status");
    assert.match(status, /HTTPS staat aan\./);
    assert.match(status, new RegExp(`https://127\\.0\\.0\\.1:${poort}/`));
    assert.match(status, /127\.0\.0\.1, desk\.voorbeeld\.test|desk\.voorbeeld\.test, 127\.0\.0\.1/);

    // The root as DER; converted to PEM it is the one trust a TLS client needs.
    const antwoord = await page.request.get(h.url("/instellingen/https/Orvanta-CA.cer"));
    assert.equal(antwoord.status(), 200);
    assert.equal(antwoord.headers()["content-disposition"], 'attachment; filename="Orvanta-CA.cer"');
    const der = await antwoord.body();
    assert.equal(der[0], 0x30);
    const ca = new crypto.X509Certificate(der);
    assert.ok(ca.ca);
    assert.equal(await haalVia(poort, ca.toString(), "/api/health"), 200);
    const vingerafdruk = (await page.textContent("#root .font-mono")).trim();
    assert.equal(vingerafdruk.replace(/[^0-9A-F]/gi, "").toUpperCase(),
        ca.fingerprint.replace(/:/g, "").toUpperCase().slice(0, vingerafdruk.replace(/[^0-9A-F]/gi, "").length));

    // Microsoft's sign-in returns only to HTTPS: started over the plain address it moves
    // to the listener, and from there names the listener's address to return to.
    const db = h.database;
    execFileSync("sqlite3", ["-cmd", ".timeout 5000", db,
        "INSERT INTO settings (key, value) VALUES ('ms_client', '11111111-2222-3333-4444-555555555555'), " +
        "('ms_functies', 'inloggen') ON CONFLICT(key) DO UPDATE SET value = excluded.value"]);
    await new Promise((klaar) => setTimeout(klaar, 5500));  // settings written beside the desk are read again
    const anoniem = await h.pagina({ ignoreHTTPSErrors: true });
    // Every request of the navigation, redirects included; Microsoft itself is out of reach here.
    const bezocht = [];
    anoniem.page.on("request", (r) => bezocht.push(new URL(r.url())));
    await anoniem.page.goto(h.url("/login/microsoft/start")).catch(() => {});
    const naarMicrosoft = bezocht.find((u) => u.hostname !== "127.0.0.1");
    assert.deepEqual(bezocht.slice(0, 2).map((u) => u.origin + u.pathname),
        [`${h.basis}/login/microsoft/start`, `https://127.0.0.1:${poort}/login/microsoft/start`]);
    assert.ok(naarMicrosoft, bezocht.join(" "));
    assert.equal(naarMicrosoft.searchParams.get("redirect_uri"), `https://127.0.0.1:${poort}/login/microsoft/terug`);
    await anoniem.context.close();

    // Back to the names: now only the stored ones are ticked.
    await h.open(page, "/instellingen/https?stap=eigen");
    const daarna = await page.$$eval("input[name=naam]", (l) => l.map((i) => [i.value, i.checked]));
    assert.deepEqual(daarna.filter(([, aan]) => aan).map(([n]) => n).sort(), ["127.0.0.1", "desk.voorbeeld.test"]);
    assert.ok(daarna.length > 2 ? daarna.some(([, aan]) => !aan) : true, JSON.stringify(daarna));
    assert.deepEqual(fouten.filter((f) => !geweigerdeRoute(f)), []);
});

test("the Let's Encrypt errors that need no network", async () => {
    const { page } = await beheerder();
    const gevallen = [
        // [what to do before submitting, error code, text or pattern]
        [async () => { await page.fill("input[name=naam]", "desk.voorbeeld.nl"); }, "akkoord",
            "Ga akkoord met de voorwaarden van Let's Encrypt; anders geeft Let's Encrypt geen certificaat."],
        [async () => { await page.fill("input[name=naam]", "localhost"); }, "naam", null],
        [async () => {
            await page.fill("input[name=naam]", "127.0.0.1");
            await page.check("input[name=akkoord]");
            await page.check("input[name=controle][value=http]");
        }, "intern", /^127\.0\.0\.1 wijst naar 127\.0\.0\.1\. Dat is een intern adres/],
        [async () => {
            await page.fill("input[name=naam]", "desk.voorbeeld.nl");
            await page.check("input[name=akkoord]");
            await page.check("input[name=controle][value=dns]");
            await page.fill("textarea[name=dns_sleutel]", "");
        }, "dnssleutel", "Vul de API-sleutel van de DNS-provider in."],
    ];
    for (const [invullen, code, tekst] of gevallen) {
        await h.open(page, "/instellingen/https?stap=letsencrypt");
        await invullen();
        const waar = await verstuur(page, await h.vrijePoort());
        assert.equal(status, 422, code);
        await geweigerd(page, waar, "letsencrypt");
        if (tekst instanceof RegExp) assert.match(await foutTekst(page), tekst);
        else if (tekst) assert.equal(await foutTekst(page), tekst);
    }
});

test("the upload road: a wrong PFX password, then a certificate with its key", async () => {
    const map = fs.mkdtempSync(path.join(os.tmpdir(), "orvanta-https-upload-"));
    const ssl = (...args) => execFileSync("openssl", args, { cwd: map, stdio: "pipe" });
    ssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "90",
        "-subj", "/CN=upload.voorbeeld.test", "-addext", "subjectAltName=DNS:upload.voorbeeld.test,IP:127.0.0.1",
        "-keyout", "sleutel.pem", "-out", "cert.pem");
    ssl("pkcs12", "-export", "-in", "cert.pem", "-inkey", "sleutel.pem", "-out", "cert.pfx", "-passout", "pass:goed");

    const { page, fouten } = await beheerder();
    await h.open(page, "/instellingen/https?stap=upload");
    await page.setInputFiles("input[name=bestand]", path.join(map, "cert.pfx"));
    await page.fill("input[name=wachtwoord]", "fout");
    let waar = await verstuur(page, await h.vrijePoort());
    await geweigerd(page, waar, "upload");
    assert.equal(await foutTekst(page), "Het wachtwoord van het PFX-bestand klopt niet.");

    await h.open(page, "/instellingen/https?stap=upload");
    await page.setInputFiles("input[name=bestand]", path.join(map, "cert.pem"));
    await page.setInputFiles("input[name=sleutel]", path.join(map, "sleutel.pem"));
    const poort = await h.vrijePoort();
    waar = await verstuur(page, poort);
    assert.equal(waar.searchParams.get("melding"), "aan", await page.textContent("body"));
    const status = await page.textContent("#status");
    assert.match(status, /Uitgegeven door\s*upload\.voorbeeld\.test/);
    assert.equal(await haalVia(poort, fs.readFileSync(path.join(map, "cert.pem")), "/api/health"), 200);
    await page.screenshot({ path: path.join(os.tmpdir(), "orvanta-https-status.png"), fullPage: true });
    fs.rmSync(map, { recursive: true, force: true });

    // Off, from the page served over HTTPS: the answer lands on the plain address.
    const tls = await beheerder({ ignoreHTTPSErrors: true });
    await tls.page.goto(`https://127.0.0.1:${poort}/instellingen/https`, { waitUntil: "load" });
    tls.page.once("dialog", (d) => d.accept());
    await Promise.all([tls.page.waitForURL(/melding=uit/), tls.page.click("form[action='/instellingen/https/uit'] button")]);
    const uit = new URL(tls.page.url());
    assert.equal(uit.origin, `http://127.0.0.1:${plainPoort}`);
    assert.equal((await tls.page.textContent(".melding.goed")).trim(), "HTTPS staat uit.");
    assert.deepEqual(fouten.filter((f) => !geweigerdeRoute(f)), []);
});
