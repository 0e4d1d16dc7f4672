"""What the native fuzz targets share: a decoder that turns one fuzzer input into one call of
crypt_main, and the hostile objects it draws from.

The input decides which method is called and how it is reached, how many arguments go by
position and which by keyword (unknown, repeated, non-interned, non-str), each argument's type
and value, and which module globals of crypt_main are replaced for the length of the call.
Objects that stand in for a library (Proxy) or a str or bytes subclass decide each attribute,
call and comparison from the input as it happens: the real behaviour, an odd value, an
exception, or another Proxy.

Every question asked of the input has a tag, and option 0 of each is the ordinary case, so an
empty input is a plain call and Writer can turn a description {tag: answer} into seed bytes.

atheris is imported only by main(), so that this module imports without it.
"""

import base64
import binascii
import builtins
import functools
import gc
import hashlib
import hmac
import math
import os
import shlex
import sys
import types
import warnings

import jwt
import rsa
from Crypto.Cipher import AES, DES
from Crypto.Util.Padding import pad
from hostile import Boom, Falsy, Strange

import crypt_main
from crypt_main import _Crypt, m_crypt

# ---------------------------------------------------------------------------------------------
# Reading the input


class Source:
    """Answers from an atheris.FuzzedDataProvider: choices come off the end of the input, one
    byte each, and data off the front, so that a mutation of either rarely shifts the other."""

    def __init__(self, fdp):
        self._fdp = fdp

    def below(self, n, tag):
        """0 <= answer < n, n <= 256."""
        return self._fdp.ConsumeIntInRange(0, n - 1) if n > 1 else 0

    def pick(self, options, tag):
        return options[self.below(len(options), tag)]

    def flag(self, tag):
        return self.below(2, tag) == 1

    def data(self, limit, tag):
        """Up to `limit` (<= 255) bytes."""
        return self._fdp.ConsumeBytes(self.below(limit + 1, tag))

    def text(self, limit, tag):
        """A str from up to `limit` bytes: ASCII, Latin-1, UTF-16 (lone surrogates allowed) or
        UTF-8 with undecodable bytes as lone surrogates."""
        flavour = self.below(4, tag)
        return decode_text(flavour, self.data(limit, tag))


def decode_text(flavour, raw):
    if flavour == 0:
        return bytes(b & 0x7F for b in raw).decode("ascii")
    if flavour == 1:
        return raw.decode("latin-1")
    if flavour == 2:
        return raw[: len(raw) & ~1].decode("utf-16-le", "surrogatepass")
    return raw.decode("utf-8", "surrogateescape")


def encode_text(text):
    if text.isascii():
        return 0, text.encode("ascii")
    if max(map(ord, text)) < 256:
        return 1, text.encode("latin-1")
    return 2, text.encode("utf-16-le", "surrogatepass")


class SeedError(BaseException):
    """A seed that asks for an answer the question does not offer; passes every except."""


class Writer(Source):
    """The inverse of Source: answers each question from `answers` (tag -> answer; option 0,
    0, b"" or "" where a tag is absent) and records the bytes that make Source answer alike."""

    def __init__(self, answers):
        self._answers = answers
        self._front = bytearray()
        self._back = bytearray()
        self.trace = []

    def _choose(self, n, i):
        if not 0 <= i < n:
            raise SeedError(f"answer {i} out of range {n}")
        if n > 1:
            self._back.append(i)
            self.trace.append((n, i))

    def below(self, n, tag):
        i = self._answers.get(tag, 0)
        self._choose(n, i)
        return i

    def pick(self, options, tag):
        if tag not in self._answers:
            self._choose(len(options), 0)
            return options[0]
        want = self._answers[tag]
        i = next(
            (i for i, o in enumerate(options) if o is want),
            None,
        )
        if i is None:
            if want not in options:
                raise SeedError(f"{tag}: {want!r} is not among {options!r}")
            i = options.index(want)
        self._choose(len(options), i)
        return options[i]

    def data(self, limit, tag):
        raw = self._answers.get(tag, b"")
        self._choose(limit + 1, len(raw))
        self._front += raw
        self.trace.append(raw)
        return raw

    def text(self, limit, tag):
        value = self._answers.get(tag, "")
        flavour, raw = encode_text(value)
        self._choose(4, flavour)
        self._choose(limit + 1, len(raw))
        self._front += raw
        self.trace.append(raw)
        return value

    def bytes(self):
        return bytes(self._front) + bytes(reversed(self._back))


class Tracing(Source):
    """A Source that keeps what it answered, in the form of Writer.trace."""

    def __init__(self, fdp):
        super().__init__(fdp)
        self.trace = []

    def below(self, n, tag):
        i = super().below(n, tag)
        if n > 1:
            self.trace.append((n, i))
        return i

    def data(self, limit, tag):
        raw = super().data(limit, tag)
        self.trace.append(raw)
        return raw


class Idle(Source):
    """Between calls: every object behaves as the real thing."""

    def __init__(self):
        super().__init__(None)

    def below(self, n, tag):
        return 0

    def data(self, limit, tag):
        return b""


# The source of the call under way, for the objects that decide as they are used.
_src = Idle()

# ---------------------------------------------------------------------------------------------
# Fixed material: two 512-bit key pairs, so that no call spends its time on big numbers

PRI = rsa.PrivateKey.load_pkcs1(b"""-----BEGIN RSA PRIVATE KEY-----
MIIBOwIBAAJBAJTtG46dVSNo0yv9Ze+44RMDURaUe5NEYAvS++3vfR44ruIw35YX
BVxsk1ryAQ2G3Z9tFyNXuKO031rdSVOq+V8CAwEAAQJAI36vxrnxBNODIUTv+sbR
vjpYJU2Wdm8hhS/wI7GkoGXlmgoLi5RpgJzGUkT4Ptie8nSX3T4C/AKjLq84i68j
YQIjAPw4t0YKHtNyUNJghqHcAzR8dCWBH+kwNrHamJqv47KftQsCHwCXKD+HthiH
1rg+ytj1/pFmD3QCqS4jc4EjP470mX0CIgRiK/VAqcZ8/yCY4t4fR8L6wr4AH4Db
AKhYpzxRAEETe38CHjcLD/9iXxJwLU2oXlNN7TKGJA+n/cYpFHh6d5s4nQIiE4hi
qVaJtneJbw8tcuEg4A6k6I4TBbLFrg6EHJQG+RsbbQ==
-----END RSA PRIVATE KEY-----""")
PRI2 = rsa.PrivateKey.load_pkcs1(b"""-----BEGIN RSA PRIVATE KEY-----
MIIBOwIBAAJBAIHbED21vp37UQbA74tjGcqU6ZsgBdbfMOwuUDnAf1quEh/KgsAj
4HQV/NhPj0twRSO6r3LKPF9l1AOmTo333gUCAwEAAQJACqPijsvnlJZVK1J/zlIO
ePT+t0FGeTbMkW2yESleuiP4aZ8yRQz/RwLY58UFqDdAjz/40h4LN8VCTWdeffdt
AQIjAJHBfqRmrj6QzamKx+1w6g+QmXAkWGKUDBLbkgghPftjymUCHwDkEtmEX+yr
0YoAzl0bCIsKXvkAcjDeD+UhJg6HuyECIhcgGhW/bNnkY50ItdvIVHqPuKiAO724
O4oqaCr+CzV9ibkCHk99BlRtfjXv5LIdOjPmyVbG/O+b3M44KfpgoiXKIQIiMQmg
CuBrFik1O4zECv2meDfI4kQpRpnNLQnUvXEbcK3K2g==
-----END RSA PRIVATE KEY-----""")
PUB = rsa.PublicKey(PRI.n, PRI.e)
PUB2 = rsa.PublicKey(PRI2.n, PRI2.e)

AES_KEYS = ["0123456789abcdef", "k" * 24, "K" * 32, "é" * 8, "中文密钥", ""]
DES_KEYS = ["des-key!", "12345678", "é" * 4, "short"]
PHP_KEYS = ["密钥", "k", "k" * 17, "K" * 32, "密" * 16, "k" * 33, ""]
IVS = ["fedcba9876543210", "i" * 16, "é" * 8, "short", "中" * 16]
HMAC_KEYS = ["key", b"key", "密钥", b"", bytearray(b"key")]
TOKEN_KEY = "an HS256 secret of thirty-two bytes"
TOKEN_KEYS = [TOKEN_KEY, TOKEN_KEY[::-1], "", b"an HS256 secret of thirty-two bytes"]
FMTS = ["upper", "lower", "UPPER", "", "x"]
FLAGS = [False, True, 0, 1, "", "x", None, 2.5]
LENGTHS = [53, 54, 117, 118, 245, 246, 501, 502, 2048, 0, -11, -12, 10**30, 53.0, True, "53"]
LIFETIMES = [86400, 3600, -10, 0, 3600.9, -0.5, None, 10**20, True, "3600", math.nan, math.inf]
ISSUERS = ["Quarne", "Elsewhere", "", "中文"]
CLAIMS = [{"user": 42}, "d", [1, 2], None, 3.5, {"a": {"b": [1, "é"]}}, "", {1: 2}, b"raw"]
KEYS_BY_METHOD = {
    "aes_ecb": AES_KEYS,
    "aes_ecb_decrypt": AES_KEYS,
    "aes_cbc": AES_KEYS,
    "aes_cbc_decrypt": AES_KEYS,
    "des": DES_KEYS,
    "des_decrypt": DES_KEYS,
    "php": PHP_KEYS,
    "php_decrypt": PHP_KEYS,
    "md5_hmac": HMAC_KEYS,
    "token": TOKEN_KEYS,
    "token_decrypt": TOKEN_KEYS,
}


def make_token(claims, key=TOKEN_KEY, algorithm="HS256"):
    with warnings.catch_warnings(action="ignore"):
        return jwt.encode(claims, key, algorithm=algorithm)


TOKENS = [
    make_token({"data": {"user": 42}, "iat": 1, "iss": "Quarne", "exp": 4102444800}),
    make_token({"data": "d", "iat": 1, "iss": "Quarne", "exp": 1}),
    make_token({"data": "d", "iat": 1, "iss": "Elsewhere", "exp": 4102444800}),
    make_token({"iat": 1, "iss": "Quarne"}),
    make_token({"data": 1, "iss": "Quarne"}, TOKEN_KEY[::-1]),
    make_token({"data": 1, "iss": "Quarne"}, TOKEN_KEY, "HS512"),
    make_token({"data": 1, "iss": "Quarne"}, None, "none"),
    make_token({"data": 1, "iss": "Quarne", "exp": "soon"}),
    "",
    "a.b.c",
    "not a token",
]
TOKENS.append(TOKENS[0].encode())


def ciphertext(method, key, iv, plain):
    """What the encrypting method would return; pycryptodome's own errors for bad material."""
    if method == "php_decrypt":
        zero = lambda b: b + b"\0" * (-len(b) % 16)  # noqa: E731
        cipher = AES.new(zero(key.encode("gbk")), AES.MODE_CBC, iv.encode())
        return cipher.encrypt(zero(plain.encode("gbk")))
    module = DES if method == "des_decrypt" else AES
    if method == "aes_cbc_decrypt":
        cipher = AES.new(key.encode(), AES.MODE_CBC, iv.encode())
    else:
        cipher = module.new(key.encode(), module.MODE_ECB)
    return cipher.encrypt(pad(plain.encode(), module.block_size))


# ---------------------------------------------------------------------------------------------
# Hostile objects


class BadStr(Exception):
    """An exception whose text cannot be had."""

    def __str__(self):
        raise Boom("no text")

    __format__ = __repr__ = __str__


class Interrupt(KeyboardInterrupt):
    """Not an Exception: passes through everything but the harness."""


class Exit(SystemExit):
    pass


RAISES = [
    Boom,
    BadStr,
    Interrupt,
    Exit,
    jwt.ExpiredSignatureError,
    jwt.InvalidIssuerError,
    MemoryError,
    RecursionError,
    TypeError,
    KeyError,
]
CAUGHT = (Exception, Interrupt, Exit)

BEHAVIOURS = ["real", "odd", "raise", "proxy"]


def behave(tag, real):
    """What an attribute, call or comparison gives back: the real thing, or the input's say."""
    what = _src.pick(BEHAVIOURS, tag)
    if what == "real":
        return real()
    if what == "odd":
        return odd(tag)
    if what == "raise":
        raise _src.pick(RAISES, tag + "!")()
    return Proxy(real(), tag)


class Proxy:
    """Stands for an object (a module, a function, a cipher), deciding each use anew."""

    __slots__ = ("_real", "_tag")

    def __init__(self, real, tag):
        self._real = real
        self._tag = tag

    def __getattr__(self, name):
        return behave(self._tag + "." + name, lambda: getattr(self._real, name))

    def __call__(self, *args, **kwargs):
        return behave(self._tag + "()", lambda: self._real(*args, **kwargs))

    def __iter__(self):
        return behave(self._tag + ".iter", lambda: iter(self._real))

    def __len__(self):
        return behave(self._tag + ".len", lambda: len(self._real))


class HStr(str):
    """A str whose methods and equality decide as they are used."""

    def encode(self, *args, **kwargs):
        return behave("HStr.encode", lambda: str.encode(self, *args, **kwargs))

    def __eq__(self, other):
        return behave("HStr.eq", lambda: str.__eq__(self, other))

    __hash__ = str.__hash__

    def replace(self, *args):
        return behave("HStr.replace", lambda: str.replace(self, *args))

    def rstrip(self, *args):
        return behave("HStr.rstrip", lambda: str.rstrip(self, *args))

    def upper(self):
        return behave("HStr.upper", lambda: str.upper(self))

    def lower(self):
        return behave("HStr.lower", lambda: str.lower(self))


class SlotStr(str):
    __slots__ = ()


class NoArgStr(str):
    def encode(self):
        return str.encode(self)


class DigestStr(str):
    # value.encode(...) is md5(value, ...): one level deep, then a binding error.
    encode = _Crypt.md5


class HBytes(bytes):
    def decode(self, *args, **kwargs):
        return behave("HBytes.decode", lambda: bytes.decode(self, *args, **kwargs))

    def __len__(self):
        return behave("HBytes.len", lambda: bytes.__len__(self))

    def __add__(self, other):
        return behave("HBytes.add", lambda: bytes.__add__(self, other))


class SlotBytes(bytes):
    __slots__ = ()


class StrKey(str):
    """A keyword name that is a str subclass."""

    __hash__ = str.__hash__


class Sticky:
    """A length that `+=` never changes; stops after a few rounds, as an interrupt would."""

    def __init__(self):
        self.rounds = 0

    def __len__(self):
        return 5

    def __iadd__(self, other):
        self.rounds += 1
        if self.rounds > 3:
            raise Interrupt
        return self


class Sequence2:
    """Iterable only through __getitem__."""

    def __getitem__(self, i):
        if i < 2:
            return (PUB, PRI)[i]
        raise IndexError(i)


class BadIter:
    def __iter__(self):
        raise TypeError("no iteration")


class PairTuple(tuple):
    pass


def countdown(n, then=None):
    yield from (PUB, PRI, PUB)[:n]
    if then:
        raise then


ODD = [
    lambda: None,
    lambda: 0,
    lambda: -1,
    lambda: 2**70,
    lambda: 1.5,
    lambda: math.nan,
    lambda: "",
    lambda: "abc",
    lambda: "ＡＢＣ",
    lambda: "\ud800",
    lambda: "0123456789abcdef0123456789ABCDEF",
    lambda: b"",
    lambda: b"\0" * 16,
    lambda: b"x" * 15,
    lambda: bytearray(16),
    lambda: memoryview(b"abc"),
    lambda: [1, 2, 3],
    lambda: (PUB, PRI),
    lambda: (1,),
    lambda: (1, 2, 3),
    lambda: {},
    lambda: {"data": 1},
    lambda: frozenset(),
    lambda: object(),
    lambda: Strange(),
    lambda: Falsy(),
    lambda: Sticky(),
    lambda: HStr("hstr"),
    lambda: HStr("ＡＢＣ"),
    lambda: HBytes(b"0123456789abcdef"),
    lambda: ValueError,
    lambda: (ValueError, KeyError),
    lambda: (ValueError, 5),
    lambda: int,
    lambda: Sequence2(),
    lambda: BadIter(),
    lambda: PairTuple((PUB, PRI)),
    lambda: countdown(2),
    lambda: countdown(3),
    lambda: countdown(1, Boom),
    lambda: iter([PUB]),
    lambda: m_crypt,
    lambda: _Crypt.md5,
]


def odd(tag):
    return _src.pick(ODD, tag + "~")()


# ---------------------------------------------------------------------------------------------
# Subclasses of the class, for instance methods and the _add_to_16 hook


class Sub(_Crypt):
    pass


class SubHook(_Crypt):
    def _add_to_16(self, value):
        return behave("SubHook._add_to_16", lambda: _Crypt._add_to_16(value))


class SubStatic(_Crypt):
    _add_to_16 = staticmethod(lambda value: behave("SubStatic._add_to_16", lambda: b"\0" * 16))


class SubNone(_Crypt):
    _add_to_16 = None


class SubOurs(_Crypt):
    _add_to_16 = _Crypt.base64


SUBS = [Sub, SubHook, SubStatic, SubNone, SubOurs]
SELVES = [m_crypt, None, Sub(), SubHook(), SubStatic(), SubNone(), SubOurs(), 5, "self"]

# ---------------------------------------------------------------------------------------------
# Values for parameters


@functools.cache
def parameters(name):
    """(names, required) of a method, as its signature shows them."""
    text = vars(_Crypt)[name]
    func = text.__func__ if isinstance(text, staticmethod) else text
    names, required = [], 0
    for part in func.__text_signature__.strip("()").split(", "):
        names.append(sys.intern(part.split("=")[0]))
        required += "=" not in part
    return tuple(names), required


# Parameters whose good values come from one pool, with the tag suffix the seeds name.
POOLS = {
    "pub_key": ([PUB, PUB2, PRI, None], ".key"),
    "pri_key": ([PRI, PRI2, PUB, None], ".key"),
    "iv": (IVS, ".iv"),
    "fmt": (FMTS, ".fmt"),
    "base64s": (FLAGS, ".flag"),
    "hexs": (FLAGS, ".flag"),
    "length": (LENGTHS, ".n"),
    "data": (CLAIMS, ".claims"),
    "exp_time": (LIFETIMES, ".life"),
    "issuer": (ISSUERS, ".iss"),
    "token": (TOKENS, ".token"),
    "self": (SELVES, ".self"),
}


def good(src, method, param, tag):
    """A value the parameter is meant to take, so that most calls get deep into the body."""
    if param == "value" and method in (
        "aes_ecb_decrypt",
        "aes_cbc_decrypt",
        "des_decrypt",
        "php_decrypt",
    ):
        key = src.pick(KEYS_BY_METHOD[method], tag + ".key")
        iv = src.pick(IVS, tag + ".iv")
        plain = src.text(64, tag + ".plain")
        try:
            data = ciphertext(method, key, iv, plain)
        except (ValueError, UnicodeError):
            data = b"\0" * 16
        if method == "php_decrypt" and src.flag(tag + ".b64"):
            return base64.b64encode(data).decode()
        return src.pick([bytes, bytearray, memoryview, HBytes], tag + ".type")(data)
    if param == "value" and method == "base64_decrypt":
        text = src.text(96, tag + ".plain")
        raw = base64.encodebytes(text.encode("utf-8", "surrogatepass"))
        return [raw.replace(b"\n", b""), raw, raw[:-2]][src.below(3, tag + ".form")].decode()
    if param == "value" and method == "rsa_decrypt":
        plain = src.text(40, tag + ".plain").encode("utf-8", "surrogatepass")
        data = rsa.encrypt(plain[:53], src.pick([PUB, PUB2], tag + ".key"))
        form = src.below(4, tag + ".form")
        return [
            data,
            binascii.b2a_hex(data),
            binascii.b2a_hex(data).decode().upper(),
            bytearray(data),
        ][form]
    if param == "value" and method == "md5_hmac":
        return src.pick(HMAC_KEYS, tag + ".v") if src.flag(tag + ".k") else src.text(96, tag + ".t")
    if param == "value":
        return src.text(200, tag + ".t")
    if param == "key":
        return src.pick(KEYS_BY_METHOD.get(method, AES_KEYS), tag + ".key")
    if param in POOLS:
        pool, suffix = POOLS[param]
        return src.pick(pool, tag + suffix)
    return None


KINDS = [
    "good",
    "text",
    "bytes",
    "bytearray",
    "memoryview",
    "int",
    "float",
    "none",
    "bool",
    "container",
    "str-sub",
    "bytes-sub",
    "odd",
]
# Not a str whose encode is base64 itself: its recursion to the interpreter's C limit takes half
# a second under ASan, and the fuzzer would keep coming back to it. The suite tests that guard.
STR_SUBS = [HStr, SlotStr, NoArgStr, DigestStr, StrKey]
BYTES_SUBS = [HBytes, SlotBytes]
SMALL_INTS = [0, 1, -1, 16, 255, 2**31, 2**63, -(2**63), 10**100]
FLOATS = [0.0, -0.0, 1.5, math.nan, math.inf, -math.inf, 1e308, 3600.5]


def released_view(raw):
    view = memoryview(raw)
    view.release()
    return view


def value(src, method, param, tag, depth=0):
    kind = src.pick(KINDS, tag)
    if kind == "good":
        return good(src, method, param, tag)
    if kind == "text":
        return src.text(200, tag + ".t")
    if kind == "bytes":
        return src.data(200, tag + ".b")
    if kind == "bytearray":
        return bytearray(src.data(200, tag + ".b"))
    if kind == "memoryview":
        raw = src.data(200, tag + ".b")
        form = src.below(4, tag + ".view")
        if form == 1:
            return released_view(raw)
        if form == 2:
            return memoryview(raw)[::2]
        return memoryview(bytearray(raw) if form == 3 else raw)
    if kind == "int":
        if src.flag(tag + ".big"):
            return int.from_bytes(src.data(24, tag + ".b"), "little", signed=True)
        return src.pick(SMALL_INTS, tag + ".i")
    if kind == "float":
        return src.pick(FLOATS, tag + ".f")
    if kind == "none":
        return None
    if kind == "bool":
        return src.flag(tag + ".bool")
    if kind == "container":
        if depth > 1:
            return []
        items = [
            value(src, method, param, f"{tag}.{j}", depth + 1)
            for j in range(src.below(4, tag + ".n"))
        ]
        shape = src.below(4, tag + ".shape")
        if shape == 1:
            return tuple(items)
        if shape == 2:
            return {f"k{j}": item for j, item in enumerate(items)}
        if shape == 3:
            return iter(items)
        return items
    if kind == "str-sub":
        base = (
            good(src, method, param, tag) if src.flag(tag + ".good") else src.text(64, tag + ".s")
        )
        cls = src.pick(STR_SUBS, tag + ".cls")
        return cls(base) if isinstance(base, str) else cls(str(base))
    if kind == "bytes-sub":
        return src.pick(BYTES_SUBS, tag + ".cls")(src.data(64, tag + ".b"))
    return odd(tag)


# ---------------------------------------------------------------------------------------------
# Module globals replaced for one call

GLOBAL_ATTRS = {
    "base64": ["encodebytes", "decodebytes"],
    "hashlib": ["md5", "sha1", "sha256", "sha384", "sha512"],
    "hmac": ["new"],
    "time": ["time"],
    "jwt": ["encode", "decode", "exceptions"],
    "rsa": ["newkeys", "encrypt", "decrypt"],
    "AES": ["new", "MODE_ECB", "MODE_CBC", "block_size"],
    "DES": ["new", "MODE_ECB", "block_size"],
}
STUBS = ["proxy", "delete", "module", "odd", "builtins"]
_MISSING = object()


class ModuleSub(types.ModuleType):
    pass


def module_copy(src, name, real, tag):
    """A module like the real one, missing one attribute, with or without a module __getattr__,
    exact or a subclass."""
    cls = src.pick([types.ModuleType, ModuleSub], tag + ".cls")
    copy = cls(name)
    copy.__dict__.update(
        {k: v for k, v in vars(real).items() if not k.startswith("__")}
        if isinstance(real, types.ModuleType)
        else {}
    )
    attrs = GLOBAL_ATTRS.get(name, [])
    if attrs and src.flag(tag + ".hole"):
        copy.__dict__.pop(src.pick(attrs, tag + ".missing"), None)
    if src.flag(tag + ".getattr"):
        copy.__getattr__ = lambda attr: behave(tag + ".attr", lambda: getattr(real, attr))
    return copy


class Stubs:
    """Replaces module globals (and builtins) and puts every one back afterwards."""

    def __init__(self):
        self._saved = []

    def _set(self, namespace, name, new):
        self._saved.append((namespace, name, namespace.get(name, _MISSING)))
        if new is _MISSING:
            namespace.pop(name, None)
        else:
            namespace[name] = new

    def apply(self, src, names):
        ns = vars(crypt_main)
        for i in range(src.below(3, "stubs")):
            tag = f"stub{i}"
            name = src.pick(names, tag)
            how = src.pick(STUBS, tag + ".how")
            real = ns.get(name, getattr(builtins, name, None))
            if how == "proxy":
                self._set(ns, name, Proxy(real, name))
            elif how == "delete":
                self._set(ns, name, _MISSING)
            elif how == "module":
                self._set(ns, name, module_copy(src, name, real, tag))
            elif how == "odd":
                self._set(ns, name, odd(tag))
            else:
                # Only the builtins have it now: global() must look there.
                self._set(ns, name, _MISSING)
                self._set(vars(builtins), name, real)

    def restore(self):
        while self._saved:
            namespace, name, old = self._saved.pop()
            if old is _MISSING:
                namespace.pop(name, None)
            else:
                namespace[name] = old


def fast_newkeys(nbits, *args, **kwargs):
    """Key generation answered at once: the shape of the answer is the input's to choose."""
    return behave("newkeys", lambda: (PUB, PRI))


FAST_RSA = types.ModuleType("rsa")
FAST_RSA.__dict__.update({k: v for k, v in vars(rsa).items() if not k.startswith("__")})
FAST_RSA.newkeys = fast_newkeys

# ---------------------------------------------------------------------------------------------
# Reaching a method

ROUTES = ["instance", "class", "sub", "get", "tp_call", "kwnames", "partial", "setstate", "exec"]
KEYWORDS = ["own", "copy", "str-sub", "other", "bogus", "non-str"]
EXTRAS = ["none", "attrs", "repr", "new", "del-defaults", "set-attr", "referents", "doc"]


class MappingBuiltins:
    """Builtins that are not a dict: the lookup takes the mapping protocol."""

    def __init__(self, names, fail):
        self._names = names
        self._fail = fail

    def __getitem__(self, key):
        if self._fail:
            raise Boom("builtins")
        return self._names[key]


_CALLS = {}
STAR_CALL = compile("f(*a, **k)", "<fuzz>", "exec")


def literal_call(npos, keys):
    """A function that makes the call with the keyword names written in the code: the
    interpreter passes them as interned names in one tuple."""
    key = (npos, keys)
    if key not in _CALLS:
        args = [f"a[{i}]" for i in range(npos)] + [f"{k}=k[{j}]" for j, k in enumerate(keys)]
        _CALLS[key] = eval(f"lambda f, a, k: f({', '.join(args)})")
    return _CALLS[key]


def raw_function(name):
    member = vars(_Crypt)[name]
    return member.__func__ if isinstance(member, staticmethod) else member


def target(src, name, route):
    """The callable for the route, and whether it already carries `self`."""
    instance_method = not isinstance(vars(_Crypt)[name], staticmethod)
    if route == "instance":
        return getattr(m_crypt, name), instance_method
    if route == "sub":
        return getattr(src.pick(SUBS, "sub")(), name), instance_method
    if route == "get":
        obj = src.pick(SELVES, "get.obj")
        return raw_function(name).__get__(obj, _Crypt), obj is not None
    if route == "tp_call":
        func = raw_function(name)
        return functools.partial(type(func).__call__, func), False
    return getattr(_Crypt, name), False


def keyword_name(src, params, position, tag):
    how = src.pick(KEYWORDS, tag)
    own = params[position] if position < len(params) else "bogus"
    if how == "own":
        return own
    if how == "copy":
        return "".join(list(own))
    if how == "str-sub":
        return StrKey(own)
    if how == "other":
        return src.pick(params, tag + ".other") if params else "bogus"
    if how == "bogus":
        return "bogus"
    return 1


def invoke(src, route, func, args, pairs):
    """Makes the call by the route, with the positional arguments and (keyword, value) pairs."""
    if route == "kwnames":
        keys = tuple(k for k, _ in pairs)
        if len(set(keys)) == len(keys) and all(type(k) is str and k.isidentifier() for k in keys):
            return literal_call(len(args), keys)(func, args, [v for _, v in pairs])
        route = "class"
    if route == "partial":
        split = src.below(len(args) + 1, "partial.split")
        return functools.partial(func, *args[:split])(*args[split:], **dict(pairs))
    if route == "setstate":
        # The only way from Python to keyword names that are not str.
        call = functools.partial(int)
        call.__setstate__((func, tuple(args), dict(pairs), None))
        return call()
    if route == "exec":
        names = dict(vars(builtins))
        for name in src.pick([(), ("base64", "hashlib", "jwt", "AES", "rsa")], "exec.extra"):
            names[name] = getattr(crypt_main, name, None)
        shape = src.below(4, "exec.builtins")
        space = {"f": func, "a": args, "k": dict(pairs)}
        space["__builtins__"] = [
            names,
            MappingBuiltins(names, False),
            MappingBuiltins(names, True),
            builtins,
        ][shape]
        exec(STAR_CALL, space)
        return None
    return func(*args, **dict(pairs))


def extra(src, name):
    """A use of the function object itself."""
    what = src.pick(EXTRAS, "extra")
    func = raw_function(name)
    if what == "attrs":
        for attr in (
            "__name__",
            "__qualname__",
            "__module__",
            "__doc__",
            "__defaults__",
            "__text_signature__",
            "__vectorcalloffset__",
        ):
            getattr(func, attr)
    elif what == "repr":
        repr(func)
    elif what == "new":
        type(func)()
    elif what == "del-defaults":
        del func.__defaults__
    elif what == "set-attr":
        func.__defaults__ = ()
    elif what == "referents":
        gc.get_referents(func)
    elif what == "doc":
        crypt_main.__doc__.count("\n")


class Marker(Exception):
    pass


def one_call(src, methods, globals_):
    """Decodes one call from src and makes it; returns normally or raises what the call did."""
    name = src.pick(methods, "method")
    route = src.pick(ROUTES, "route")
    func, bound = target(src, name, route)
    params, required = parameters(name)
    if bound:
        params, required = params[1:], max(required - 1, 0)
    try:
        extra(src, name)
    except CAUGHT:
        pass
    count = src.pick([len(params), required, len(params) + 1, max(required - 1, 0), 0], "count")
    args = [
        value(src, name, params[i] if i < len(params) else "extra", f"arg{i}") for i in range(count)
    ]
    pairs = []
    for j in range(src.below(min(len(args), 3) + 1, "keywords")):
        position = len(args) - 1
        pairs.insert(0, (keyword_name(src, params, position, f"kw{j}"), args.pop()))
    stubs = Stubs()
    try:
        stubs.apply(src, globals_)
        if src.flag("handling"):
            # With an exception being handled, as inside an except block.
            try:
                raise Marker
            except Marker:
                invoke(src, route, func, args, pairs)
        else:
            invoke(src, route, func, args, pairs)
    finally:
        stubs.restore()


# ---------------------------------------------------------------------------------------------
# The fuzz target


def test_one_input(src, methods, globals_):
    global _src
    _src = src
    try:
        one_call(src, methods, globals_)
    except SystemError:
        # The interpreter's word for a C function that broke the calling convention.
        raise
    except CAUGHT:
        pass
    finally:
        _src = Idle()
    # The module must still work: nothing replaced was left behind.
    assert crypt_main.rsa is FAST_RSA and crypt_main.hashlib is hashlib
    assert crypt_main.base64 is base64 and crypt_main.jwt is jwt and crypt_main.hmac is hmac


def prepare():
    crypt_main.rsa = FAST_RSA
    # PyJWT warns of short keys, and the input chooses the keys.
    warnings.simplefilter("ignore")


def main(methods, globals_):
    import atheris  # only when fuzzing, so that this module imports without it

    prepare()

    def one_input(data):
        test_one_input(Source(atheris.FuzzedDataProvider(data)), methods, globals_)

    # libFuzzer runs argv[0] through the shell for -merge=1's child processes: that has to
    # start this interpreter on this script.
    argv0 = shlex.join([sys.executable, os.path.abspath(sys.argv[0])])
    atheris.Setup([argv0, *sys.argv[1:]], one_input)
    atheris.Fuzz()


def seed_bytes(answers, methods, globals_, provider):
    """Seed input for a description {tag: answer}, checked by decoding it with `provider`
    (atheris.FuzzedDataProvider) to the same answers; makes the call each time, as the fuzzer
    would."""
    writer = Writer(answers)
    test_one_input(writer, methods, globals_)
    data = writer.bytes()
    reader = Tracing(provider(data))
    test_one_input(reader, methods, globals_)
    if reader.trace != writer.trace:
        raise AssertionError(f"seed {answers} decodes to other answers")
    return data


def write_seeds(directory, seeds, methods, globals_, provider):
    prepare()
    os.makedirs(directory, exist_ok=True)
    for answers in seeds:
        data = seed_bytes(answers, methods, globals_, provider)
        name = hashlib.sha1(data).hexdigest()
        with open(os.path.join(directory, name), "wb") as f:
            f.write(data)
    return len(seeds)
