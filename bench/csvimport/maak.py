"""Writes a ticket export of about the given size (MiB) in the shape another desk
writes one: semicolons, quoted descriptions over several lines with quotes and
separators inside, day-first dates, callers as "Name <address>", a few extra columns."""
import random
import sys

doel = int(sys.argv[2]) * 1024 * 1024
rnd = random.Random(7)
woorden = "printer scherm wachtwoord vergeten laptop start niet op netwerk traag mail komt niet aan".split()
statussen = ["Open", "In behandeling", "Gesloten", "Wacht op klant", "Opgelost", ""]
with open(sys.argv[1], "w", encoding="utf-8", newline="") as f:
    f.write("Ticketnummer;Onderwerp;Omschrijving;Status;Prioriteit;Categorie;Melder;Behandelaar;"
            "Aangemaakt;Gesloten;Klantnummer;Contract\r\n")
    i = 0
    while f.tell() < doel:
        i += 1
        dag, maand, jaar = rnd.randint(1, 28), rnd.randint(1, 12), rnd.randint(2019, 2025)
        onderwerp = " ".join(rnd.choice(woorden) for _ in range(rnd.randint(2, 6))).capitalize()
        regels = [" ".join(rnd.choice(woorden) for _ in range(rnd.randint(5, 25))) for _ in range(rnd.randint(1, 4))]
        omschrijving = '"' + "\r\n".join(regels).replace("start", 'start "echt"; nu') .replace('"', '""') + '"'
        status = rnd.choice(statussen)
        gesloten = f"{dag:02}-{maand:02}-{jaar} 17:00" if status in ("Gesloten", "Opgelost") else ""
        melder = f'"Melder {i % 5000} <melder{i % 5000}@voorbeeld.test>"'
        f.write(f"#{i};{onderwerp if i % 10 else ''};{omschrijving};{status};{rnd.choice(['Hoog', 'Normaal', 'Laag', '1', '3'])};"
                f"Cat {i % 40};{melder};Agent {i % 12};{dag:02}/{maand:02}/{jaar} {i % 24}:{i % 60:02};{gesloten};"
                f"K{i % 900};{rnd.choice(['Basis', 'Plus', ''])}\r\n")
