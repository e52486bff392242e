"""The type stubs shipped beside the package name what the module has, with its parameters,
and type-check code that uses them."""

import ast
import enum
import inspect
import os
import pathlib
import re
import subprocess
import sys

import pytest

import orvane
import orvane._orvane

PACKAGE_DIR = pathlib.Path(orvane.__file__).parent
# Where pybind11 differs from any class a stub can declare: its metaclass, and an __init__ that
# only raises (these classes are made by the module's calls, never constructed).
STUBTEST_ALLOWLIST = r"""
orvane(\._orvane)?\.(Network|Route|RouteBatch|RouteMatrix|Series|SeriesBatch)
orvane(\._orvane)?\.(Network|Route|RouteBatch|RouteMatrix|SeriesBatch)\.__init__
"""


def stub(name):
    return ast.parse((PACKAGE_DIR / name).read_text())


def defined(body):
    """The names a stub's module or class body defines, each with its node."""
    names = {}
    for node in body:
        if isinstance(node, (ast.ClassDef, ast.FunctionDef)):
            names[node.name] = node
        elif isinstance(node, ast.AnnAssign):
            names[node.target.id] = node
        elif isinstance(node, ast.Assign):
            names.update((target.id, node) for target in node.targets)
    return names


def public(names):
    return {name for name in names if not name.startswith("_")}


def runtime_parameters(function):
    """(name, has a default) of each parameter but self: pybind11's from its docstring's
    signature line, Python's from inspect."""
    if inspect.isfunction(function):
        return [(p.name, p.default is not p.empty)
                for p in inspect.signature(function).parameters.values()][1:]
    line = function.__doc__.splitlines()[0]
    inside = line[line.index("(") + 1:line.rindex(") ->")]
    # Split at the commas outside brackets: a type or a default may hold commas of its own.
    params, depth, start = [], 0, 0
    for at, char in enumerate(inside + ","):
        depth += char in "[(" and 1 or char in "])" and -1 or 0
        if char == "," and depth == 0:
            params.append(inside[start:at].strip())
            start = at + 1
    named = [re.match(r"(\w+): ", param) for param in params if param]
    return [(match.group(1), " = " in param) for match, param in zip(named, filter(None, params))
            if match and match.group(1) != "self"]


def stub_parameters(function, method=True):
    """(name, has a default) of each parameter but a method's self."""
    args = function.args
    names = [a.arg for a in args.args][1 if method else 0:]
    with_default = [False] * (len(names) - len(args.defaults)) + [True] * len(args.defaults)
    return list(zip(names, with_default))


def test_the_stubs_and_marker_lie_beside_the_package():
    for name in ("_orvane.pyi", "__init__.pyi", "py.typed"):
        assert (PACKAGE_DIR / name).is_file(), name


def test_the_core_stub_names_every_name_and_parameter_the_core_has():
    module = orvane._orvane
    names = defined(stub("_orvane.pyi").body)
    aliases = {name for name in names if name.startswith("_") and name[1:2].isupper()}
    assert public(names) == public(dir(module))
    for name in set(names) - aliases:
        assert hasattr(module, name), name
    for name, node in names.items():
        if not isinstance(node, ast.ClassDef):
            continue
        cls = getattr(module, name)
        members = defined(node.body)
        if issubclass(cls, BaseException):
            assert [ast.unparse(base) for base in node.bases] == [
                base.__name__ for base in cls.__bases__], name
            continue
        assert public(members) == public(dir(cls)), name
        for member, definition in members.items():
            value = inspect.getattr_static(cls, member)
            is_property = any(ast.unparse(d) == "property" for d in definition.decorator_list)
            assert is_property == isinstance(value, property), (name, member)
            if not is_property and member not in ("__getstate__", "__setstate__"):
                assert stub_parameters(definition) == runtime_parameters(value), (name, member)
    for name, node in names.items():
        if isinstance(node, ast.FunctionDef):
            assert stub_parameters(node, method=False) == runtime_parameters(
                getattr(module, name)), name


def test_the_package_stub_names_what_the_package_exports():
    names = defined(stub("__init__.pyi").body)
    exported = ast.literal_eval(names["__all__"].value)
    assert exported == orvane.__all__
    assert all(hasattr(orvane, name) for name in names if name != "__all__")
    status = {member.targets[0].id: ast.literal_eval(member.value)
              for member in names["Status"].body if isinstance(member, ast.Assign)}
    assert issubclass(orvane.Status, enum.IntEnum)
    assert status == {member.name: member.value for member in orvane.Status}


@pytest.fixture(scope="module")
def mypy_cache(tmp_path_factory):
    return tmp_path_factory.mktemp("mypy-cache")


def mypy(*args, cwd, cache):
    """mypy's exit status and output, run on the package as the build or install lays it."""
    pytest.importorskip("mypy")
    stubtest = args[0] == "mypy.stubtest"
    config = cwd / "mypy.ini"
    config.write_text(f"[mypy]\ncache_dir = {cache}\n")
    if stubtest:
        # stubtest reads dask.py too, which imports Debian's pandas, dask and distributed: they
        # ship no types.
        with config.open("a") as out:
            out.write("[mypy-pandas.*,dask.*,distributed.*]\nignore_missing_imports = True\n")
    path = str(PACKAGE_DIR.parent)
    env = dict(os.environ, MYPYPATH=path, PYTHONPATH=path)
    done = subprocess.run(
        [sys.executable, "-m", *args, "--mypy-config-file" if stubtest else "--config-file",
         str(config)], capture_output=True, cwd=cwd, env=env, check=False, timeout=600)
    return done.returncode, done.stdout.decode() + done.stderr.decode()


def test_stubtest_finds_the_stubs_true_to_the_module(tmp_path, mypy_cache):
    allowlist = tmp_path / "allowlist.txt"
    allowlist.write_text(STUBTEST_ALLOWLIST)
    status, output = mypy("mypy.stubtest", "orvane", "--allowlist", str(allowlist),
                          cwd=tmp_path, cache=mypy_cache)
    assert status == 0, output


TYPED_USE = '''
import orvane

net: orvane.Network = orvane.load("g.csv", "s.csv", "u.csv")
route: orvane.Route = net.route("U1", "GW")
names: list[str] = route.nodes
batch = net.routes(["U1"], ["GW"], jobs=2, progress=lambda done, total: print(done, total))
first = batch[0]
if isinstance(first, orvane.Route):
    cost: float = first.cost
codes = batch.status.tolist()
matrix = net.costs(["U1"], ["GW"])
rows, columns = matrix.shape
status: orvane.Status = orvane.Status.NO_ROUTE
reduced = net.without(nodes=["U1"], hops=[("U1", "GW")])
'''


@pytest.mark.parametrize(
    "source, error",
    [
        (TYPED_USE, None),
        ('import orvane\norvane.load("g", "s", "u").route(b"U1", "GW")\n', "route"),
        ('import orvane\nx: int = orvane.load("g", "s", "u").routes(["a"], ["b"])\n',
         "RouteBatch"),
        ("import orvane\norvane.Status.NOT_A_STATUS\n", "NOT_A_STATUS"),
    ],
)
def test_code_using_the_package_type_checks_by_the_stubs(tmp_path, mypy_cache, source, error):
    (tmp_path / "use.py").write_text(source)
    status, output = mypy("mypy", "--strict", "use.py", cwd=tmp_path, cache=mypy_cache)
    if error is None:
        assert status == 0, output
    else:
        assert status == 1 and error in output, output
