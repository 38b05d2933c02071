"""The prototypes of a library's exports, read from the library file itself:
each file carries them as text in its section CVIDLLPROTOTYPES, and the
ctypes signatures come from that text, with the fixed-width boundary types."""
import ctypes
import re
import struct
from dataclasses import dataclass

SECTION = "CVIDLLPROTOTYPES"

# Prototype types and their ctypes, fixed widths on every platform.
_SCALARS = {
    "long": ctypes.c_int32,
    "unsigned long": ctypes.c_uint32,
    "unsigned long long": ctypes.c_uint64,
    "double": ctypes.c_double,
}
_POINTERS = {
    "long": ctypes.POINTER(ctypes.c_int32),
    "unsigned long": ctypes.POINTER(ctypes.c_uint32),
    "unsigned long long": ctypes.POINTER(ctypes.c_uint64),
    "double": ctypes.POINTER(ctypes.c_double),
    "char": ctypes.c_char_p,
}
_LINE = re.compile(r"^(?P<result>[a-z ]+?) __stdcall (?P<name>\w+)\((?P<params>[^()]*)\);$")
_PARAM = re.compile(r"^(?:const )?(?P<type>unsigned long long|unsigned long|long|double|char)"
                    r" (?P<pointer>\*)?(?P<name>\w+)$")


@dataclass(frozen=True)
class Prototype:
    """One export: its name, its prototype line, ctypes result and arguments,
    and the parameter names."""

    name: str
    text: str
    restype: object
    argtypes: tuple
    params: tuple


def parse(text):
    """Prototypes from prototype text, one per line, in file order."""
    prototypes = []
    for line in text.splitlines():
        if not line:
            continue
        m = _LINE.match(line)
        if not m:
            raise ValueError(f"not a prototype: {line!r}")
        result = m["result"]
        restype = None if result == "void" else _SCALARS[result]
        argtypes, params = [], []
        if m["params"] != "void":
            for p in m["params"].split(", "):
                pm = _PARAM.match(p)
                if not pm:
                    raise ValueError(f"parameter {p!r} of {m['name']} has no boundary type")
                table = _POINTERS if pm["pointer"] else _SCALARS
                argtypes.append(table[pm["type"]])
                params.append(pm["name"])
        prototypes.append(Prototype(m["name"], line, restype, tuple(argtypes), tuple(params)))
    return prototypes


def _elf_section(data, wanted):
    """The bytes of section `wanted` of an ELF file's image."""
    if data[:4] != b"\x7fELF":
        raise ValueError("not an ELF file")
    wide = data[4] == 2
    e = "<" if data[5] == 1 else ">"
    if wide:
        (shoff,) = struct.unpack_from(e + "Q", data, 0x28)
        shentsize, shnum, shstrndx = struct.unpack_from(e + "HHH", data, 0x3A)
        header = e + "IIQQQQ"
    else:
        (shoff,) = struct.unpack_from(e + "I", data, 0x20)
        shentsize, shnum, shstrndx = struct.unpack_from(e + "HHH", data, 0x2E)
        header = e + "IIIIII"

    def section(i):
        name, _type, _flags, _addr, offset, size = struct.unpack_from(header, data, shoff + i * shentsize)
        return name, offset, size

    _, names_at, _ = section(shstrndx)
    for i in range(shnum):
        name, offset, size = section(i)
        end = data.index(b"\0", names_at + name)
        if data[names_at + name:end].decode("ascii", "replace") == wanted:
            return data[offset:offset + size]
    raise ValueError(f"no section {wanted}")


def read_prototype_text(path):
    """The prototype text that the library file at `path` carries."""
    with open(path, "rb") as f:
        data = f.read()
    try:
        raw = _elf_section(data, SECTION)
    except (ValueError, struct.error) as e:
        raise OSError(f"{path}: cannot read its prototype text ({e})") from None
    return raw.rstrip(b"\0").decode("ascii")
