#!/usr/bin/env python3
"""Writes a tree of about SIZE_MB megabytes for the extraction benchmarks: half generated text,
three tenths shared libraries of the system, a fifth random bytes (a fixed seed, so runs on one
machine get the same tree).

Usage: make_file_tree.py DIR SIZE_MB
"""
import glob, os, random, sys
root, mb = sys.argv[1], int(sys.argv[2])
rng = random.Random(20240611)
words = ("archive entry folder deflate window length distance literal block header "
         "central local record volume stream checksum table offset").split()
def put(rel, data):
    p = os.path.join(root, rel)
    os.makedirs(os.path.dirname(p), exist_ok=True)
    with open(p, "wb") as f:
        f.write(data)
text_goal, lib_goal, rnd_goal = (mb * 5 // 10) << 20, (mb * 3 // 10) << 20, (mb * 2 // 10) << 20
pool = [(" ".join(rng.choice(words) for _ in range(rng.randint(4, 14))) + "\n").encode()
        for _ in range(5000)]
n = done = 0
while done < text_goal:
    size = min(rng.randint(4 << 10, 2 << 20), text_goal - done)
    data = b"".join(rng.choices(pool, k=max(1, size // 60)))
    put(f"text/d{n % 17}/file{n}.txt", data)
    done += len(data); n += 1
done = 0
for lib in sorted(glob.glob("/usr/lib/x86_64-linux-gnu/*.so*")):
    if done >= lib_goal:
        break
    if os.path.islink(lib) or not os.path.isfile(lib) or os.path.getsize(lib) > lib_goal - done:
        continue
    with open(lib, "rb") as f:
        data = f.read()
    put("lib/" + os.path.basename(lib), data)
    done += len(data)
done = 0
while done < rnd_goal:
    data = rng.randbytes(min(rng.randint(64 << 10, 8 << 20), rnd_goal - done))
    put(f"bin/r{done}.bin", data)
    done += len(data)
