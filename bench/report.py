#!/usr/bin/env python3
"""Turns the raw measurements of bench/run into results.md and results.json."""
import json
import sys
from pathlib import Path

work, out = Path(sys.argv[1]), Path(sys.argv[2])
rows = [json.loads(l) for l in (work / "results.jsonl").read_text().splitlines() if l.strip()]
ceiling_all = json.loads((work / "ceiling.json").read_text())
ceiling = ceiling_all
tls = float((work / "tls.txt").read_text().strip() or 0)


def load(name):
    p = work / name
    return json.loads(p.read_text()) if p.exists() else {}


def load_lines(name):
    p = work / name
    return [json.loads(l) for l in p.read_text().splitlines() if l.strip()] if p.exists() else []


MiB = 1024 * 1024
report = {"ceilings": {**ceiling, "tls_download_1": tls}, "sizes": {}}
lines = ["# Benchmark results", "",
         f"Machine ceilings on {ceiling['threads']} threads: SHA-256 {ceiling['sha256_1'] / MiB:.0f} MiB/s per core, "
         f"{ceiling['sha256_n'] / MiB:.0f} MiB/s on all; zstd {ceiling['zstd_1'] / MiB:.0f} MiB/s per core, "
         f"{ceiling['zstd_n'] / MiB:.0f} MiB/s on all; loopback TLS download (one connection) {tls / MiB:.0f} MiB/s.", ""]

for size in sorted({r["size_mib"] for r in rows}):
    runs = {}
    for r in rows:
        if r["size_mib"] == size:
            runs.setdefault(r["scenario"], []).append(r)
    # A scenario run several times stands by its median run (by wall time).
    by = {name: sorted(rs, key=lambda r: r["wall_s"])[len(rs) // 2] for name, rs in runs.items()}
    spread = {name: (min(r["wall_s"] for r in rs), max(r["wall_s"] for r in rs), len(rs))
              for name, rs in runs.items() if len(rs) > 1}
    # A run next to other work on the machine is slower in wall and in CPU time (shared cores and caches).
    loads = {name: (min(r["load_1m"] for r in rs), max(r["load_1m"] for r in rs))
             for name, rs in runs.items() if all("load_1m" in r for r in rs)}
    ceiling = {**ceiling_all, **load(f"ceiling-{size}.json")}
    facts = load(f"facts-{size}.json")
    damage = load(f"damage-{size}.json")
    disk = load(f"disk-{size}.json")
    evictions = load_lines(f"evict-{size}.jsonl")
    build_bytes = facts.get("build_bytes", size * MiB)
    # The least time the work could take on this machine, all cores busy.
    install_floor = build_bytes * 2 / ceiling["sha256_n"] + build_bytes / ceiling["zstd_n"]
    hash_floor = build_bytes / ceiling["sha256_n"]
    # Every installed byte also reaches the disk before the commit; the disk can be the tighter bound.
    disk_floor = build_bytes / disk["write_bytes_per_s"] if disk.get("write_bytes_per_s") else 0
    # The check of an installed build hashes each byte twice (chunk and file) on at most 8 files at once.
    scan_threads = ceiling.get("scan_threads", max(2, min(8, ceiling["threads"])))
    scan_floor = build_bytes * 2 / ceiling.get("sha256_scan", scan_threads * ceiling["sha256_1"])
    derived = {}
    if "install" in by:
        derived["install_vs_cpu_ceiling"] = install_floor / by["install"]["wall_s"]
        if disk_floor:
            derived["install_vs_disk_ceiling"] = disk_floor / by["install"]["wall_s"]
            derived["install_vs_tighter_ceiling"] = max(install_floor, disk_floor) / by["install"]["wall_s"]
    if "repair-intact" in by:
        derived["intact_repair_vs_hash_ceiling"] = hash_floor / by["repair-intact"]["wall_s"]
        derived["intact_repair_vs_its_hashing_work"] = scan_floor / by["repair-intact"]["wall_s"]
    if "update" in by and facts.get("changed_chunk_bytes"):
        derived["update_fetched_vs_changed"] = by["update"]["bytes_fetched"] / facts["changed_chunk_bytes"]
    if "repair-damaged" in by and damage.get("damaged_chunk_bytes"):
        derived["damaged_repair_fetched_vs_damaged"] = by["repair-damaged"]["bytes_fetched"] / damage["damaged_chunk_bytes"]
    # Time against the fresh install's, which fetches and writes the whole build.
    for name, key in (("update", "update_vs_install_time"), ("repair-damaged", "damaged_repair_vs_install_time")):
        if "install" in by and name in by:
            derived[key] = by[name]["wall_s"] / by["install"]["wall_s"]
    if "install" in by and "casync" in by:
        derived["install_vs_casync_speed"] = by["casync"]["wall_s"] / by["install"]["wall_s"]
    if "install" in by and "naive" in by:
        derived["install_vs_naive_speed"] = by["naive"]["wall_s"] / by["install"]["wall_s"]
    phases = {}
    for name in by:
        p = work / f"phases-{size}-{name}-{by[name].get('run', 1)}.txt"
        if p.exists() and p.read_text().strip():
            phases[name] = [l.split(None, 2)[::2] for l in p.read_text().splitlines() if l.strip()]
    report["sizes"][size] = {"scenarios": by, "runs": runs, "facts": facts, "damage": damage, "disk": disk,
                             "ceilings": ceiling, "derived": derived, "phases": phases, "evictions": evictions}

    lines += [f"## Build of {size} MiB ({facts.get('files', '?')} files)", "",
              "| scenario | wall s | CPU s | peak MiB | fetched MiB |", "|---|---:|---:|---:|---:|"]
    for name, r in by.items():
        lines.append(f"| {name} | {r['wall_s']:.2f} | {r['cpu_s']:.2f} | {r['peak_rss_mib']:.0f} | "
                     f"{r['bytes_fetched'] / MiB:.1f} |")
    lines += ["", "| measure | value |", "|---|---:|"]
    for k, v in derived.items():
        lines.append(f"| {k} | {v:.3f} |")
    lines.append("")
    for name, (lo, hi, n) in spread.items():
        load = f"; load average (1 min) from {loads[name][0]:.1f} to {loads[name][1]:.1f}" if name in loads else ""
        lines.append(f"- {name}: median of {n} runs; wall time from {lo:.2f} to {hi:.2f} s{load}.")
    if evictions:
        evicted = sorted({e["scenario"] for e in evictions}, key=list(by).index)
        before = sum(e["evicted"]["cached_before"] for e in evictions)
        after = sum(e["evicted"]["cached_after"] for e in evictions)
        seen = sum(e["evicted"]["bytes"] for e in evictions)
        lines += ["", f"Page cache: before each run of {', '.join(evicted)} every file of the data folder (the "
                  "installed build's among them) was flushed and dropped from the page cache (posix_fadvise "
                  "POSIX_FADV_DONTNEED), so the run reads them from the disk: over "
                  f"{len(evictions)} evictions of {seen / MiB:.0f} MiB in all, {before / MiB:.0f} MiB were "
                  f"cached before and {after / MiB:.1f} MiB after."]
    lines += ["", f"Ceilings next to this size: SHA-256 {ceiling['sha256_1'] / MiB:.0f} MiB/s per core, "
              f"{ceiling['sha256_n'] / MiB:.0f} on all; zstd {ceiling['zstd_1'] / MiB:.0f} per core, "
              f"{ceiling['zstd_n'] / MiB:.0f} on all."]
    lines += ["", f"Floors: CPU {install_floor:.2f} s (install), disk {disk_floor:.2f} s "
              f"({disk.get('write_bytes_per_s', 0) / MiB:.0f} MiB/s flushed), one hash on all cores "
              f"{hash_floor:.2f} s, two hashes on {scan_threads} threads {scan_floor:.2f} s.", ""]
    if phases:
        lines += ["When each phase began (seconds from the start):", ""]
        for name, marks in phases.items():
            lines.append(f"- {name}: " + ", ".join(f"{what} {at}" for at, what in marks))
        lines.append("")

(out / "results.json").write_text(json.dumps(report, indent=2))
(out / "results.md").write_text("\n".join(lines) + "\n")
