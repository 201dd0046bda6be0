#!/usr/bin/env python3
"""Writes a small whisper.cpp model with random weights, in whisper.cpp's own
file layout (magic, hyper-parameters, mel filters, vocabulary, named tensors).

It recognises nothing: it only lets the tests run the real whisper.cpp
pipeline (load, encode, decode, segments) without a downloaded model.

usage: make_random_model.py OUT [--multilingual] [--seed N]
                             [--state N --heads N --layers N --text-ctx N]
(the defaults make a model of about 8 MB; the benchmark asks for the shape of
the real tiny model: --state 384 --heads 6 --layers 4 --text-ctx 448)
"""
import argparse
import array
import random
import struct
import sys

AUDIO_CTX = 1500
MELS = 80
N_FFT = 201
TEXT_TOKENS = 50256  # ordinary tokens; whisper.cpp adds the special ones


def vocabulary():
    """256 single bytes, then made-up words (each with a leading space)."""
    tokens = [bytes([b]) for b in range(256)]
    consonants = "bdfgklmnprstvz"
    vowels = "aeiou"
    syllables = [c + v for c in consonants for v in vowels]
    seen = set()
    for a in syllables:
        for b in [""] + syllables:
            for c in [""] + syllables:
                word = (" " + a + b + c).encode()
                if word not in seen:
                    seen.add(word)
                    tokens.append(word)
                if len(tokens) == TEXT_TOKENS:
                    return tokens
    raise SystemExit("vocabulary too small")


def tensors(n_vocab, s, layers, text_ctx):
    """(name, shape in ggml order, kind) of every tensor the loader expects:
    "w" 16-bit random weights, "w32" 32-bit random, "one" and "b" 32-bit ones
    and zeros."""
    out = [
        ("encoder.positional_embedding", (s, AUDIO_CTX), "w32"),
        ("encoder.conv1.weight", (3, MELS, s), "w"),
        ("encoder.conv1.bias", (1, s), "b"),
        ("encoder.conv2.weight", (3, s, s), "w"),
        ("encoder.conv2.bias", (1, s), "b"),
        ("encoder.ln_post.weight", (s,), "one"),
        ("encoder.ln_post.bias", (s,), "b"),
        ("decoder.positional_embedding", (s, text_ctx), "w32"),
        ("decoder.token_embedding.weight", (s, n_vocab), "w"),
        ("decoder.ln.weight", (s,), "one"),
        ("decoder.ln.bias", (s,), "b"),
    ]

    def block(prefix, attn_names):
        rows = [
            (prefix + "mlp_ln.weight", (s,), "one"),
            (prefix + "mlp_ln.bias", (s,), "b"),
            (prefix + "mlp.0.weight", (s, 4 * s), "w"),
            (prefix + "mlp.0.bias", (4 * s,), "b"),
            (prefix + "mlp.2.weight", (4 * s, s), "w"),
            (prefix + "mlp.2.bias", (s,), "b"),
        ]
        for a in attn_names:
            rows += [
                (prefix + a + "_ln.weight", (s,), "one"),
                (prefix + a + "_ln.bias", (s,), "b"),
                (prefix + a + ".query.weight", (s, s), "w"),
                (prefix + a + ".query.bias", (s,), "b"),
                (prefix + a + ".key.weight", (s, s), "w"),
                (prefix + a + ".value.weight", (s, s), "w"),
                (prefix + a + ".value.bias", (s,), "b"),
                (prefix + a + ".out.weight", (s, s), "w"),
                (prefix + a + ".out.bias", (s,), "b"),
            ]
        return rows

    for i in range(layers):
        out += block("encoder.blocks.%d." % i, ["attn"])
    for i in range(layers):
        out += block("decoder.blocks.%d." % i, ["attn", "cross_attn"])
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--multilingual", action="store_true")
    ap.add_argument("--seed", type=int, default=7)
    ap.add_argument("--state", type=int, default=64, help="width of encoder and decoder")
    ap.add_argument("--heads", type=int, default=2)
    ap.add_argument("--layers", type=int, default=1)
    # Real models have 448; fewer tokens per window keep the tests quick.
    ap.add_argument("--text-ctx", type=int, default=64)
    args = ap.parse_args()
    rng = random.Random(args.seed)
    n_vocab = 51865 if args.multilingual else 51864

    with open(args.out, "wb") as f:
        f.write(struct.pack("<I", 0x67676D6C))
        f.write(struct.pack("<11i", n_vocab, AUDIO_CTX, args.state, args.heads, args.layers,
                            args.text_ctx, args.state, args.heads, args.layers, MELS, 1))  # 1: 16-bit weights
        f.write(struct.pack("<2i", MELS, N_FFT))
        array.array("f", (rng.random() * 0.02 for _ in range(MELS * N_FFT))).tofile(f)
        vocab = vocabulary()
        f.write(struct.pack("<i", len(vocab)))
        for t in vocab:
            f.write(struct.pack("<I", len(t)))
            f.write(t)
        for name, shape, kind in tensors(n_vocab, args.state, args.layers, args.text_ctx):
            n = 1
            for d in shape:
                n *= d
            key = name.encode()
            half = kind == "w"
            f.write(struct.pack("<3i", len(shape), len(key), 1 if half else 0))
            f.write(struct.pack("<%di" % len(shape), *shape))
            f.write(key)
            if kind == "one":
                array.array("f", [1.0] * n).tofile(f)
            elif kind == "b":
                array.array("f", [0.0] * n).tofile(f)
            elif kind == "w32":
                array.array("f", (rng.random() * 0.1 - 0.05 for _ in range(n))).tofile(f)
            else:
                for at in range(0, n, 65536):
                    k = min(65536, n - at)
                    f.write(struct.pack("<%de" % k, *(rng.random() * 0.1 - 0.05 for _ in range(k))))
    return 0


if __name__ == "__main__":
    sys.exit(main())
