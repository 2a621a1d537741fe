"""telvaris-convert's own --help, read as the manual page and the bash completion are written
from it: CLI11's help of the program and of each of its commands."""
import re
import subprocess


def help_of(program, *words):
    return subprocess.run([program, *words, "--help"], check=True, capture_output=True,
                          text=True).stdout


def sections(text):
    """CLI11's help: the description, then "Usage:", then headed lists of entries."""
    description, _, rest = text.partition("Usage: ")
    usage, _, rest = rest.partition("\n")
    found = {"description": description.strip(), "usage": usage.strip(), "after": ""}
    current = None
    for line in rest.split("\n"):
        heading = re.fullmatch(r"(Positionals|Options|Subcommands):", line)
        if heading:
            current = found.setdefault(heading.group(1), [])
        elif current is not None and re.match(r"  \S", line):
            name, _, words = line.strip().partition("  ")
            current.append([name.strip(), words.strip()])
        elif current is not None and line.startswith("    ") and current:
            current[-1][1] = (current[-1][1] + " " + line.strip()).strip()
        elif line.strip() or current is None or found["after"]:
            current = None
            found["after"] += line + "\n"
    return found


def option(entry):
    """An Options entry's name column ("-f,--from TEXT:{normal,auto} REQUIRED", "-j,--jobs
    N:1..64", "--replace") as its names, whether it takes a value, the values it allows (or
    None for any) and its range of numbers (or None)."""
    names, _, value = entry.partition(" ")
    value = value.replace("REQUIRED", "").replace("...", "").strip()
    choices = re.search(r"\{([^}]*)\}", value)
    numbers = re.search(r":(\d+)\.\.(\d+)", value)
    return {"names": names.split(","), "takes_value": bool(value),
            "choices": choices.group(1).split(",") if choices else None,
            "range": (int(numbers.group(1)), int(numbers.group(2))) if numbers else None}
