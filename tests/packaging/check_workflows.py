#!/usr/bin/env python3
"""The hosted workflows (.github/workflows/*.yml) parse as YAML, each job
asks for a runner image GitHub hosts, every step runs a command or uses an
action, the Linux workflow runs the README's test command and keeps the
Debian package, and every macOS job builds the tool and checks what its
binary links and imports. They cannot run here: this is what can be checked before
they reach GitHub.

    check_workflows.py <source dir>
"""
import glob
import os
import re
import sys

try:
    import yaml
except ImportError:
    print("skipped: python3-yaml is not installed (tests/run.sh installs it)")
    sys.exit(77)

# Runner images GitHub hosts. Retired images (macos-13, ubuntu-20.04) are
# left out on purpose: a job asking for one waits for a runner forever.
HOSTED_IMAGES = {
    "ubuntu-latest", "ubuntu-24.04", "ubuntu-22.04",
    "ubuntu-24.04-arm", "ubuntu-22.04-arm",
    "macos-latest", "macos-14", "macos-15", "macos-15-intel", "macos-26",
}
MATRIX_VALUE = re.compile(r"^\$\{\{\s*matrix\.([A-Za-z_-]+)\s*\}\}$")

failures = []


def runners(job):
    """The images a job can ask for, its matrix expanded."""
    runs_on = job.get("runs-on")
    if not isinstance(runs_on, str):
        return [repr(runs_on)]
    key = MATRIX_VALUE.match(runs_on)
    if not key:
        return [runs_on]
    matrix = (job.get("strategy") or {}).get("matrix") or {}
    values = list(matrix.get(key.group(1)) or [])
    values += [entry[key.group(1)] for entry in matrix.get("include") or []
               if key.group(1) in entry]
    return values or ["(matrix." + key.group(1) + " has no value)"]


def main():
    source = sys.argv[1]
    paths = sorted(glob.glob(os.path.join(source, ".github", "workflows", "*.yml")))
    if not paths:
        failures.append("no workflow in .github/workflows")
    commands = {}
    job_commands = {}  # (workflow, job): its steps' commands
    for path in paths:
        name = os.path.basename(path)
        try:
            with open(path, encoding="utf-8") as stream:
                workflow = yaml.safe_load(stream)
        except yaml.YAMLError as error:
            failures.append(f"{name}: {error}")
            continue
        # YAML 1.1 reads the key `on` as true.
        if not isinstance(workflow, dict) or not (workflow.get("on") or workflow.get(True)):
            failures.append(f"{name}: no `on` trigger")
            continue
        jobs = workflow.get("jobs")
        if not isinstance(jobs, dict) or not jobs:
            failures.append(f"{name}: no jobs")
            continue
        text = []
        for job_name, job in jobs.items():
            job_text = job_commands.setdefault((name, job_name), [])
            for image in runners(job):
                if image not in HOSTED_IMAGES:
                    failures.append(f"{name}: job {job_name} asks for runner {image}, "
                                    "which GitHub does not host")
            steps = job.get("steps")
            if not isinstance(steps, list) or not steps:
                failures.append(f"{name}: job {job_name} has no steps")
                continue
            for index, step in enumerate(steps):
                if not isinstance(step, dict) or ("run" in step) == ("uses" in step):
                    failures.append(f"{name}: job {job_name}, step {index + 1}: "
                                    "neither one `run` nor one `uses`")
                    continue
                text.append(step.get("run") or step.get("uses"))
                job_text.append(step.get("run") or step.get("uses"))
                if "uses" in step and "@" not in step["uses"]:
                    failures.append(f"{name}: job {job_name}: {step['uses']} names no version")
        commands[name] = "\n".join(text)

    with open(os.path.join(source, "README.md"), encoding="utf-8") as stream:
        readme = stream.read()
    tests = re.search(r"## Tests\s+```sh\n(.+?)\n```", readme, re.S)
    if not tests:
        failures.append("README.md: no test command under ## Tests")
    else:
        command = tests.group(1).strip()
        linux = commands.get("linux.yml", "")
        if command not in linux:
            failures.append(f"linux.yml does not run the README's test command [{command}]")
        if "cpack -G DEB" not in linux or "actions/upload-artifact@" not in linux:
            failures.append("linux.yml does not build and keep the Debian package")
    for name in ("macos.yml",):
        if name not in commands:
            failures.append(f"{name} is missing")
    for (name, job_name), job_text in job_commands.items():
        steps = "\n".join(job_text)
        if name == "macos.yml" and ("cmake --build" not in steps or
                                    "tests/packaging/check_macos_binary.sh" not in steps):
            failures.append(f"macos.yml: job {job_name} does not build the tool and "
                            "check its binary")

    for failure in failures:
        print("FAIL:", failure, file=sys.stderr)
    print(f"{len(paths)} workflows, {len(failures)} failed")
    return 1 if failures else 0


sys.exit(main())
