"""Images: saved as orvane-pack saves them, opened, and pickled as their path and checksum."""

import concurrent.futures
import pathlib
import pickle
import struct
import subprocess
import time

import pytest

import orvane
from conftest import EXAMPLE_FILES, program, write_network


def pairs_of(net_users, net_gateways):
    return ([u for u in net_users for _ in net_gateways], [g for _ in net_users for g in net_gateways])


def test_save_writes_the_bytes_orvane_pack_writes(example, tmp_path):
    packed = tmp_path / "packed.orvane"
    subprocess.run([program("ORVANE_PACK_BINARY"), *EXAMPLE_FILES, str(packed)], check=True,
                   capture_output=True)
    saved = tmp_path / "saved.orvane"
    example.save(saved)
    assert saved.read_bytes() == packed.read_bytes()


def test_an_opened_image_answers_as_the_link_files(example, example_users, example_gateways,
                                                  tmp_path):
    image = tmp_path / "example.orvane"
    example.save(image)
    opened = orvane.open(image)
    assert (len(opened), opened.hop_count) == (len(example), example.hop_count)
    assert opened.image_path == str(image) and example.image_path is None
    assert isinstance(opened.image_checksum, int) and example.image_checksum is None
    starts, goals = pairs_of(example_users, example_gateways)
    assert opened.routes(starts, goals).to_jsonl() == example.routes(starts, goals).to_jsonl()


def test_a_pickled_image_network_is_its_path_and_checksum(example, example_users,
                                                          example_gateways, tmp_path):
    image = tmp_path / "example.orvane"
    example.save(image)
    opened = orvane.open(image)
    data = pickle.dumps(opened)
    assert len(data) < 200 + len(str(image))  # the image itself never travels
    again = pickle.loads(data)
    assert (again.image_path, again.image_checksum) == (opened.image_path, opened.image_checksum)
    starts, goals = pairs_of(example_users, example_gateways)
    assert again.routes(starts, goals).to_jsonl() == example.routes(starts, goals).to_jsonl()


def test_a_relative_image_path_pickles_as_where_it_was_found(example, tmp_path, monkeypatch):
    example.save(tmp_path / "example.orvane")
    monkeypatch.chdir(tmp_path)
    opened = orvane.open("example.orvane")
    assert opened.image_path == "example.orvane"  # messages name it as it was given
    data = pickle.dumps(opened)
    monkeypatch.chdir("/")
    again = pickle.loads(data)
    assert again.image_checksum == opened.image_checksum
    assert again.route("U0000099x", "GW-Tokyo-A").nodes == example.route(
        "U0000099x", "GW-Tokyo-A").nodes


def route_in_worker(net, start, goal):
    return net.route(start, goal).nodes


def test_a_pickled_network_routes_in_worker_processes(example, tmp_path):
    image = tmp_path / "example.orvane"
    example.save(image)
    opened = orvane.open(image)
    with concurrent.futures.ProcessPoolExecutor(2) as pool:
        got = list(pool.map(route_in_worker, [opened] * 2, ["U0000099x"] * 2, ["GW-Tokyo-A"] * 2))
    assert got == [example.route("U0000099x", "GW-Tokyo-A").nodes] * 2


def test_unpickling_an_image_that_changed_is_an_image_error(example, tmp_path):
    image = tmp_path / "net.orvane"
    example.save(image)
    data = pickle.dumps(orvane.open(image))
    other = orvane.load(*write_network(tmp_path, satellite_rows=[("Ax", "Bx", 1), ("Ax", "Bx", 2)]))
    other.save(image)
    with pytest.raises(orvane.ImageError) as raised:
        pickle.loads(data)
    assert f'image "{image}" has changed since the network was pickled' in str(raised.value)
    image.unlink()
    with pytest.raises(FileNotFoundError):
        pickle.loads(data)


def test_a_batch_over_an_image_written_to_in_place_raises(example, example_users,
                                                          example_gateways, tmp_path):
    image = tmp_path / "net.orvane"
    example.save(image)
    net = orvane.open(image)
    starts, goals = pairs_of(example_users[:3], example_gateways[:2])
    assert len(net.routes(starts, goals)) == len(starts)
    time.sleep(0.02)  # a later time of last write on any file system's clock
    image.write_bytes(image.read_bytes())  # the same bytes, written into the file
    with pytest.raises(orvane.ImageError) as raised:
        net.routes(starts, goals)
    assert "cut or written to in place while in use" in str(raised.value)
    assert orvane.open(image, into_memory=True).routes(starts, goals) is not None


def test_damage_met_looking_up_a_part_is_an_image_error(example, tmp_path):
    image = tmp_path / "net.orvane"
    example.save(image)
    data = bytearray(image.read_bytes())
    offset, length = struct.unpack_from("<QQ", data, 72 + 24 * 6)  # the runs
    for at in range(offset, offset + length):
        data[at] ^= 0x10
    image.write_bytes(bytes(data))
    net = orvane.open(image)
    with pytest.raises(orvane.ImageError) as raised:
        net.without(hops=[("S550-53-P00-00", "GW-Tokyo-A")])
    assert "a block's bytes do not match its checksum" in str(raised.value)


def test_a_pickle_unpickled_over_a_damaged_copy_never_answers_differently(
        example, example_users, example_gateways, tmp_path):
    # The checksum covers every block's hash, and each block is proven before it is read.
    image = tmp_path / "net.orvane"
    example.save(image)
    data = pickle.dumps(orvane.open(image))
    damaged = bytearray(image.read_bytes())
    offset, length = struct.unpack_from("<QQ", damaged, 72 + 24 * 7)  # the hops
    for at in range(offset, offset + length, 8):
        damaged[at + 4] ^= 0x01  # every Range's last digit
    image.write_bytes(bytes(damaged))
    starts, goals = pairs_of(example_users[:3], example_gateways[:2])
    with pytest.raises(orvane.ImageError) as raised:
        pickle.loads(data).routes(starts, goals)
    assert "a block's bytes do not match its checksum" in str(raised.value)


def test_a_save_records_the_link_files_as_they_were_loaded(tmp_path):
    # It read them again: a file changed since made another image, and one removed failed the
    # save with FileNotFoundError naming the image.
    files = write_network(tmp_path, [("GW", "S", 1)], [("S", "S", 2)], [("U", "S", 3)])
    net = orvane.load(*files)
    net.save(tmp_path / "before.orvane")
    for path in files:
        pathlib.Path(path).unlink()
    net.save(tmp_path / "after.orvane")
    orvane.open(tmp_path / "before.orvane").save(tmp_path / "again.orvane")
    before = (tmp_path / "before.orvane").read_bytes()
    assert (tmp_path / "after.orvane").read_bytes() == before
    assert (tmp_path / "again.orvane").read_bytes() == before


def test_a_network_from_link_files_refuses_to_pickle(example):
    with pytest.raises(TypeError) as raised:
        pickle.dumps(example)
    assert "net.save(path)" in str(raised.value) and "orvane.open(path)" in str(raised.value)


def test_an_image_opened_into_memory_outlives_its_file(example, example_users, example_gateways,
                                                       tmp_path):
    image = tmp_path / "example.orvane"
    example.save(image)
    held = orvane.open(image, into_memory=True)
    with open(image, "r+b") as file:
        file.truncate(64)  # mapped, the next read of a lost page would be a SIGBUS
    starts, goals = pairs_of(example_users[:20], example_gateways)
    assert held.routes(starts, goals).to_jsonl() == example.routes(starts, goals).to_jsonl()
    with pytest.raises(orvane.ImageError):
        orvane.open(image, into_memory=True)
