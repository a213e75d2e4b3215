// A reply sent from the browser with the file field left empty: the browser
// posts that field as a part with filename="" and no bytes, which must store no
// attachment and mail none. The mail goes to a small SMTP sink of this file.
"use strict";
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const net = require("node:net");
const { execFileSync } = require("node:child_process");
const h = require("./hulp");

const db = h.database;
const sql = (tekst) => execFileSync("sqlite3", ["-cmd", ".timeout 5000", db, tekst], { encoding: "utf8" }).trim();

const [ticket] = h.zaai.tickets;

// Plain SMTP without STARTTLS or AUTH; every message's DATA is kept.
const berichten = [];
let wachtenden = [];
const sink = net.createServer((sock) => {
    let buffer = "";
    let inData = false;
    sock.write("220 sink ESMTP\r\n");
    sock.on("data", (stuk) => {
        buffer += stuk.toString("latin1");
        for (;;) {
            if (inData) {
                const eind = buffer.indexOf("\r\n.\r\n");
                if (eind < 0) return;
                berichten.push(buffer.slice(0, eind));
                buffer = buffer.slice(eind + 5);
                inData = false;
                sock.write("250 ok\r\n");
                wachtenden.forEach((w) => w());
                wachtenden = [];
                continue;
            }
            const regelEind = buffer.indexOf("\r\n");
            if (regelEind < 0) return;
            const regel = buffer.slice(0, regelEind).toUpperCase();
            buffer = buffer.slice(regelEind + 2);
            if (regel.startsWith("EHLO")) sock.write("250-sink\r\n250 8BITMIME\r\n");
            else if (regel.startsWith("DATA")) { inData = true; sock.write("354 go on\r\n"); }
            else if (regel.startsWith("QUIT")) { sock.end("221 bye\r\n"); return; }
            else sock.write("250 ok\r\n");
        }
    });
});

before(async () => {
    await new Promise((klaar) => sink.listen(0, "127.0.0.1", klaar));
    const poort = sink.address().port;
    sql("INSERT INTO settings (key, value) VALUES ('smtp_host', '127.0.0.1'), ('smtp_poort', '" + poort + "'), " +
        "('smtp_van', 'desk@voorbeeld.test') ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    // Settings written beside the desk are read again within five seconds.
    await new Promise((klaar) => setTimeout(klaar, 5500));
});

after(async () => {
    await h.sluit();
    sink.close();
});

function eenBericht(ms) {
    if (berichten.length > 0) return Promise.resolve();
    return new Promise((klaar, mis) => {
        const t = setTimeout(() => mis(new Error("geen mail binnen " + ms + " ms")), ms);
        wachtenden.push(() => { clearTimeout(t); klaar(); });
    });
}

test("a public reply with the file field left empty stores and mails no attachment", async () => {
    const { page, context, fouten } = await h.ingelogd("anna@voorbeeld.test");
    await h.open(page, "/tickets/" + ticket.number);
    await page.fill("#reactie-tekst", "Het scherm is vervangen.");
    await page.check("input[name=bestemming][value=mail]");
    assert.equal(await page.locator("#reactie-bijlage").evaluate((e) => e.files.length), 0);
    await Promise.all([page.waitForURL(/verzonden=1/), page.getByRole("button", { name: "Versturen", exact: true }).click()]);

    assert.equal(sql("SELECT count(*) FROM attachments WHERE ticket_id = " + ticket.id), "0");
    assert.equal(sql("SELECT count(*) FROM comments WHERE ticket_id = " + ticket.id), "1");
    assert.equal(sql("SELECT count(*) FROM toestand WHERE onderwerp = 'verzenden' AND soort = 'fout'"), "0");

    await eenBericht(10000);
    const mail = berichten.find((b) => /^To: .*piet@voorbeeld\.test/im.test(b));
    assert.ok(mail, "a mail to the caller: " + berichten.join("\n----\n"));
    assert.match(mail, /Het scherm is vervangen\./);
    assert.doesNotMatch(mail, /Content-Disposition: attachment/i);
    assert.doesNotMatch(mail, /filename=/i);
    assert.deepEqual(fouten, []);
    await context.close();
});
