"""The README's kernel script, run as a user would copy it: its numbers against the closed
forms it names."""
import os
import pathlib
import re
import subprocess
import sys

README = pathlib.Path(__file__).resolve().parents[3] / "README.md"


def kernel_script():
    text = README.read_text(encoding="utf-8")
    section = text.split("## The kernel from a script", 1)[1]
    return re.search(r"```python\n(.*?)```", section, re.S).group(1)


def test_the_readme_kernel_script_runs_and_prints_the_closed_forms(tmp_path):
    env = dict(os.environ, TOLMARO_REGISTRY=str(tmp_path / "registry.ini"))
    out = subprocess.run([sys.executable, "-c", kernel_script()], cwd=tmp_path, env=env,
                         capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    lines = out.stdout.splitlines()
    last = float(lines[0].split()[-1])
    closed = float(lines[1].split()[-1])
    assert lines[0].startswith("samples 201 last 2.0")
    assert abs(last - closed) < 1e-8
    responses = [l for l in lines if l.startswith("w = ")]
    assert len(responses) == 4
    for l in responses:
        got, want = (float(v) for v in re.findall(r"(-?\d+\.\d+) dB", l))
        assert abs(got - want) < 1e-3, l
    assert (tmp_path / "run.png").stat().st_size > 0
    assert (tmp_path / "magnitude.png").stat().st_size > 0
