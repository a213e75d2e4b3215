// Everything a caller can type (subject, description, name, reply) is hostile
// here: script tags, quotes, attribute breakers and javascript: links, typed
// through the public form and the follow page. Every page that shows it must
// show it as text and run nothing: no dialog, no script flag, no element the
// input brought along, no javascript: link.
"use strict";
const { test, after } = require("node:test");
const assert = require("node:assert/strict");
const h = require("./hulp");

after(h.sluit);

const onderwerp = `<script>alert("onderwerp")</script><b data-xss>vet</b> "dubbel' & </title><!--`;
const beschrijving = [
    `"><img src=x onerror="window.__xss='beschrijving'" data-xss>`,
    `</textarea><svg onload=alert(2) data-xss></svg>`,
    `javascript:alert(3) [klik](javascript:alert(4)) <a href="javascript:alert(5)" data-xss>link</a>`,
    `{{.Taal}} \${alert(6)} \`backtick\``,
].join("\n");
const naam = `Eve "><script>window.__xss='naam'</script><i data-xss>'`;
const reactie = `' onmouseover='alert(7)' x='</div><iframe srcdoc="<script>parent.__xss=8</script>" data-xss></iframe>`;

// What ran or was injected on the current page, as a list of findings (empty: clean).
async function sporen(page, dialogen) {
    const opDePagina = await page.evaluate(() => {
        const uit = [];
        if (window.__xss !== undefined) uit.push("script ran: " + window.__xss);
        for (const e of document.querySelectorAll("[data-xss]")) uit.push("element: " + e.outerHTML.slice(0, 80));
        for (const a of document.querySelectorAll("a[href], [src], form[action]")) {
            const doel = (a.getAttribute("href") || a.getAttribute("src") || a.getAttribute("action") || "").trim();
            if (/^javascript:/i.test(doel)) uit.push("javascript link: " + doel);
        }
        return uit;
    });
    return [...dialogen.map((d) => "dialog: " + d), ...opDePagina];
}

// Whether the page's visible text holds `tekst` as typed (white space may be folded).
async function toontLetterlijk(page, tekst) {
    const vouw = (s) => s.replace(/\s+/g, " ").trim();
    return page.evaluate(() => document.body.innerText).then((zichtbaar) => vouw(zichtbaar).includes(vouw(tekst)));
}

function volgDialogen(page) {
    const dialogen = [];
    page.on("dialog", async (d) => {
        dialogen.push(d.message());
        await d.dismiss();
    });
    return dialogen;
}

let nummer = "";

test("the caller's own pages show hostile input as text", async () => {
    const { page, fouten } = await h.pagina();
    const dialogen = volgDialogen(page);
    await h.open(page, "/meld");
    await page.fill("#onderwerp", onderwerp);
    await page.fill("#beschrijving", beschrijving);
    await page.fill("#naam", naam);
    await page.fill("#email", "eve'o@voorbeeld.test");
    await Promise.all([page.waitForURL(/\/meld\/klaar\//), page.click("button[type=submit]")]);
    nummer = decodeURIComponent(new URL(page.url()).pathname.split("/").pop());
    assert.deepEqual(await sporen(page, dialogen), [], "confirmation page");

    await Promise.all([page.waitForURL(/\/volg\//), page.getByRole("link", { name: "Volg je melding" }).click()]);
    assert.deepEqual(await sporen(page, dialogen), [], "follow page");
    assert.equal(await page.locator("h2.volg-onderwerp").innerText(), onderwerp);
    assert.equal(await page.locator(".volg-bericht .volg-tekst").first().innerText(), beschrijving);

    await page.fill("#tekst", reactie);
    await Promise.all([page.waitForURL(/melding=verstuurd/), page.getByRole("button", { name: "Reactie versturen" }).click()]);
    await page.hover(".volg-bericht.jij >> nth=-1");  // an attribute breaker would need a pointer
    assert.deepEqual(await sporen(page, dialogen), [], "follow page with the reply");
    assert.equal(await page.locator(".volg-bericht.jij .volg-tekst").last().innerText(), reactie);
    assert.deepEqual(fouten, []);
});

// The agents' pages that show the same ticket.
for (const [naamPagina, pad] of [["queue", () => "/wachtrij"], ["ticket page", () => "/tickets/" + encodeURIComponent(nummer)]]) {
    test(`the ${naamPagina} shows hostile input as text`, async () => {
        assert.ok(nummer, "the caller's test made the ticket");
        const { page } = await h.pagina();
        const dialogen = volgDialogen(page);
        await h.aanmelden(page, "anna@voorbeeld.test");
        const antwoord = await h.open(page, pad());
        assert.equal(antwoord.status(), 200);
        await page.mouse.move(200, 300);
        assert.deepEqual(await sporen(page, dialogen), [], naamPagina);
        assert.ok(await toontLetterlijk(page, onderwerp), "the subject as typed");
        if (naamPagina === "ticket page") {
            for (const [wat, tekst] of [["name", naam], ["description", beschrijving], ["reply", reactie]])
                assert.ok(await toontLetterlijk(page, tekst), `the ${wat} as typed`);
        }
    });
}
