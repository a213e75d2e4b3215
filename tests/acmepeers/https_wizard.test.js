// The HTTPS wizard's Let's Encrypt road in a real browser, against pebble (started by
// run.sh here) with the desk's Cloudflare and DNS on the test's own servers: the order
// through the DNS check, the listener serving a certificate that verifies against
// pebble's root for the name, and "renew now" swapping in a new one.
"use strict";
const { test, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const https = require("node:https");
const h = require("../browser/hulp");

if (!process.env.ACME_DIRECTORY) throw new Error("ACME_DIRECTORY ontbreekt: start de test via tests/acmepeers/run.sh");
after(h.sluit);

const naam = "desk.test.example";

// GET over TLS; resolves with the status code and the serial number of the certificate seen.
function haal(opties) {
    return new Promise((klaar, faal) => {
        const req = https.get({ agent: false, ...opties }, (res) => {
            const serie = res.socket.getPeerCertificate().serialNumber;
            let body = "";
            res.on("data", (d) => (body += d));
            res.on("end", () => klaar({ status: res.statusCode, body, serie }));
        });
        req.on("error", faal);
    });
}

async function listener(poort, root) {
    for (let poging = 0; ; poging++) {
        try {
            return await haal({ host: "127.0.0.1", port: poort, path: "/api/health", servername: naam, ca: root });
        } catch (e) {
            if (e.code !== "ECONNREFUSED" || poging >= 50) throw e;
            await new Promise((klaar) => setTimeout(klaar, 100));
        }
    }
}

test("Let's Encrypt through the DNS check: ordered, served for the name, renewed", async () => {
    const beheer = new URL(process.env.ACME_BEHEER + "/roots/0");
    const root = (await haal({ host: beheer.hostname, port: beheer.port, path: beheer.pathname,
        ca: fs.readFileSync(process.env.ACME_CA) })).body;
    assert.match(root, /BEGIN CERTIFICATE/);

    const { page, fouten } = await h.ingelogd("ben@voorbeeld.test");
    await h.open(page, "/instellingen/https?stap=letsencrypt");
    await page.check("input[name=controle][value=dns]");
    await page.selectOption("select[name=provider]", "cloudflare");
    await page.fill("textarea[name=dns_sleutel]", "cf-token");
    await page.fill("input[name=naam]", naam);
    const poort = await h.vrijePoort();
    await page.fill("input[name=poort]", String(poort));
    await page.uncheck("input[name=firewall]");
    await page.check("input[name=akkoord]");
    await Promise.all([page.waitForNavigation({ waitUntil: "load", timeout: 180000 }),
        page.click("form.kaart button[type=submit]")]);
    const waar = new URL(page.url());
    assert.equal(waar.pathname + waar.search, "/instellingen/https?stap=status&melding=aan",
        await page.textContent("body"));
    const status = await page.textContent("#status");
    assert.match(status, /Let's Encrypt \(Via DNS cloudflare\)/);
    assert.match(status, new RegExp(naam.replace(/\./g, "\\.")));

    const eerste = await listener(poort, root);
    assert.equal(eerste.status, 200);

    // Renewing now orders again and swaps the certificate into the running listener.
    await Promise.all([page.waitForNavigation({ waitUntil: "load", timeout: 180000 }),
        page.click("form[action='/instellingen/https/vernieuwen'] button")]);
    assert.equal(new URL(page.url()).searchParams.get("melding"), "vernieuwd", await page.textContent("body"));
    const tweede = await listener(poort, root);
    assert.equal(tweede.status, 200);
    assert.notEqual(tweede.serie, eerste.serie);
    assert.deepEqual(fouten, []);
});
