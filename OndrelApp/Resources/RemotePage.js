"use strict";
(() => {
  const $ = (id) => document.getElementById(id);
  const PAGE = 50;
  const PLAY = "M8 5v14l11-7z";
  const PAUSE = "M6 5h4v14H6zm8 0h4v14h-4z";
  const UNREACHABLE = "Can't reach Ondrel. Is the computer on this network, with the phone remote on?";
  const NO_MATCH = {};

  let key = localStorage.getItem("ondrelKey") || "";
  let state = null;
  let stateAt = 0;
  let coverName = null;
  let coverTicket = 0;
  let coverURL = null;
  let pollTimer = null;
  let listOffset = 0;
  let listCount = 0;
  let listTicket = 0;
  let listFor = null; // the current item and playlist revision the list was loaded for
  let listLoading = false;
  let listPrint = "";
  let searchTimer = null;
  let volumeTouched = false;
  let keepNotice = false;

  // A failure with a text for the user; anything else thrown by fetch is a network failure.
  class Failure extends Error {}
  const message = (error) => (error instanceof Failure ? error.message : UNREACHABLE);

  function notice(text) {
    $("notice").textContent = text || "";
    $("notice").classList.toggle("hidden", !text);
  }

  function forget() {
    key = "";
    localStorage.removeItem("ondrelKey");
  }

  async function api(action, members) {
    const response = await fetch("/api", {
      method: "POST",
      headers: { "Authorization": "Bearer " + key, "Content-Type": "application/json" },
      body: JSON.stringify(Object.assign({ version: 1, action }, members || {})),
    });
    if (response.status === 401) {
      forget();
      showPairing();
      throw new Failure("Ondrel doesn't know this phone any more. Pair it again.");
    }
    let answer;
    try {
      answer = await response.json();
    } catch (error) {
      throw new Failure("Ondrel answered " + response.status + ".");
    }
    if (!answer || typeof answer !== "object" || answer.ok === false)
      throw new Failure((answer && typeof answer.error === "string" && answer.error) || "Ondrel couldn't do that.");
    return answer;
  }

  async function pair(code) {
    const response = await fetch("/api/pair", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ code }),
    });
    let answer = {};
    try {
      answer = (await response.json()) || {};
    } catch (error) {
      answer = {};
    }
    if (!response.ok || typeof answer.key !== "string" || !answer.key)
      throw new Failure((typeof answer.error === "string" && answer.error) || "Pairing didn't work. Try a new code.");
    key = answer.key;
    localStorage.setItem("ondrelKey", key);
    notice("");
    showPlayer();
  }

  function showPairing() {
    clearInterval(pollTimer);
    pollTimer = null;
    $("player").classList.add("hidden");
    $("pairing").classList.remove("hidden");
  }

  function showPlayer() {
    $("pairing").classList.add("hidden");
    $("player").classList.remove("hidden");
    poll();
    loadList(0, true, false);
  }

  function poll() {
    clearInterval(pollTimer);
    pollTimer = null;
    if (!key || document.visibilityState !== "visible" || $("player").classList.contains("hidden")) return;
    refresh();
    pollTimer = setInterval(refresh, 2000);
  }

  const currentItem = () => (state && state.currentItemID) || null;
  const revision = () => (state && state.playlistRevision != null ? state.playlistRevision : null);

  async function refresh() {
    if (!key) return;
    try {
      const answer = await api("status");
      state = answer.state || null;
      stateAt = performance.now();
      if (!keepNotice) notice("");
      keepNotice = false;
      draw();
      if (!listLoading && listFor && (currentItem() !== listFor.item || revision() !== listFor.revision))
        loadList(listOffset, false, false);
    } catch (error) {
      notice(message(error));
    }
  }

  async function act(action, members) {
    try {
      await api(action, members);
    } catch (error) {
      notice(message(error));
    }
    await refresh();
  }

  function position() {
    if (!state) return 0;
    let time = Number(state.time) || 0;
    if (state.state === "playing") time += (performance.now() - stateAt) / 1000;
    if (typeof state.duration === "number") time = Math.min(time, state.duration);
    return time;
  }

  function clock(seconds) {
    const whole = Math.floor(Math.max(0, Number(seconds) || 0));
    const two = (n) => String(n).padStart(2, "0");
    const hours = Math.floor(whole / 3600);
    const minutes = Math.floor(whole / 60) % 60;
    if (hours > 0) return hours + ":" + two(minutes) + ":" + two(whole % 60);
    return Math.floor(whole / 60) + ":" + two(whole % 60);
  }

  function drawProgress() {
    const duration = state && typeof state.duration === "number" ? state.duration : 0;
    const now = position();
    $("fill").style.width = (duration > 0 ? Math.min(100, (now / duration) * 100) : 0) + "%";
    $("time").textContent = clock(now);
    $("left").textContent = "-" + clock(Math.max(0, duration - now));
  }

  function draw() {
    const s = state || {};
    const name = s.title || "Nothing playing";
    let song = name;
    if (s.artist && name.startsWith(s.artist + " - ")) song = name.slice(s.artist.length + 3);
    $("title").textContent = song;
    $("sub").textContent = [s.artist, s.album].filter((part) => part).join(" · ");
    document.title = s.title ? song + " · Ondrel" : "Ondrel";
    $("toggleIcon").setAttribute("d", s.state === "playing" ? PAUSE : PLAY);
    if (!volumeTouched && typeof s.volume === "number") $("volume").value = String(Math.round(s.volume * 100));
    $("shuffle").classList.toggle("on", !!s.shuffle);
    const mode = s.repeatMode || "off";
    $("repeat").classList.toggle("on", mode !== "off");
    $("repeat").textContent = mode === "one" ? "Repeat one" : "Repeat";
    $("stopAfter").classList.toggle("on", !!s.stopAfterCurrent);
    drawProgress();
    drawCover();
  }

  function showCover(address) {
    const cover = $("cover");
    if (address) cover.style.backgroundImage = 'url("' + address + '")';
    else cover.style.removeProperty("background-image");
    cover.classList.toggle("art", !!address);
    if (coverURL) URL.revokeObjectURL(coverURL);
    coverURL = address;
  }

  function drawCover() {
    const name = (state && state.artwork) || null;
    if (name === coverName) return;
    coverName = name;
    const ticket = ++coverTicket;
    if (!name) {
      showCover(null);
      return;
    }
    fetch("/api/cover", { headers: { "Authorization": "Bearer " + key } })
      .then((response) => {
        if (!response.ok) throw new Error("cover");
        return response.blob();
      })
      .then((blob) => {
        if (ticket === coverTicket) showCover(URL.createObjectURL(blob));
      })
      .catch(() => {
        if (ticket === coverTicket) coverName = null;
      });
  }

  function row(item, place, searching) {
    const li = document.createElement("li");
    if (!searching) {
      const number = document.createElement("span");
      number.className = "num";
      number.textContent = String(place);
      li.append(number);
    }
    const name = document.createElement("span");
    name.className = "name";
    name.textContent = item.title || "";
    li.append(name);
    if (typeof item.duration === "number") {
      const length = document.createElement("span");
      length.className = "len";
      length.textContent = clock(item.duration);
      li.append(length);
    }
    if (item.isCurrent) li.classList.add("current");
    if (item.queuePosition != null) {
      const queued = document.createElement("span");
      queued.className = "queued";
      queued.textContent = "#" + item.queuePosition;
      li.append(queued);
    } else {
      const next = document.createElement("button");
      next.textContent = "Next";
      next.setAttribute("aria-label", "Play next");
      next.addEventListener("click", (event) => {
        event.stopPropagation();
        act("queue", { itemID: item.id });
      });
      li.append(next);
    }
    li.addEventListener("click", () => act("play-item", { itemID: item.id }));
    return li;
  }

  async function loadList(offset, around, scroll) {
    const query = $("search").value.trim();
    const ticket = ++listTicket;
    listLoading = true;
    let start = Math.max(0, offset || 0);
    listFor = { item: currentItem(), revision: revision() };
    try {
      let page = (await api("playlist", { query, offset: start, limit: PAGE })).playlist || {};
      let items = page.items || [];
      const total = page.total || 0;
      const first = page.offset || 0;
      if (around && typeof page.current === "number" && (page.current < first || page.current >= first + items.length)) {
        start = Math.max(0, Math.min(page.current - 5, total - PAGE));
        page = (await api("playlist", { query, offset: start, limit: PAGE })).playlist || {};
      } else if (!items.length && start > 0) {
        start = Math.max(0, total - PAGE);
        page = (await api("playlist", { query, offset: start, limit: PAGE })).playlist || {};
      }
      if (ticket !== listTicket) return;
      items = page.items || [];
      listOffset = page.offset || 0;
      listCount = items.length;
      const print = JSON.stringify([query, listOffset, page.total || 0,
        items.map((item) => [item.id, item.title, item.duration, !!item.isCurrent, item.queuePosition])]);
      if (print !== listPrint) {
        listPrint = print;
        const searching = query.length > 0;
        $("results").replaceChildren(...items.map((item, i) => row(item, listOffset + i + 1, searching)));
        $("earlier").classList.toggle("hidden", listOffset === 0);
        $("later").classList.toggle("hidden", listOffset + listCount >= (page.total || 0));
        const all = page.total || 0;
        $("count").textContent = all > 0
          ? (listOffset + 1) + "–" + (listOffset + listCount) + " of " + all + (searching ? " matching" : "")
          : (searching ? "Nothing matches." : "The playlist is empty.");
      }
      if (scroll) {
        const current = $("results").querySelector("li.current");
        if (current) current.scrollIntoView({ block: "center", behavior: "smooth" });
      }
    } catch (error) {
      if (ticket === listTicket) listFor = { item: NO_MATCH, revision: NO_MATCH };
      notice(message(error));
    } finally {
      if (ticket === listTicket) listLoading = false;
    }
  }

  $("pair").addEventListener("click", () => {
    pair($("code").value.trim()).catch((error) => notice(message(error)));
  });
  $("toggle").addEventListener("click", () => act("toggle"));
  $("previous").addEventListener("click", () => act("previous"));
  $("next").addEventListener("click", () => act("next"));
  $("shuffle").addEventListener("click", () => act("shuffle"));
  $("repeat").addEventListener("click", () => {
    const order = { off: "all", all: "one", one: "off" };
    act("repeat", { mode: order[(state && state.repeatMode) || "off"] || "all" });
  });
  $("stopAfter").addEventListener("click", () => act("stop-after-current"));
  $("volume").addEventListener("input", () => { volumeTouched = true; });
  $("volume").addEventListener("pointerdown", () => { volumeTouched = true; });
  $("volume").addEventListener("change", () => {
    volumeTouched = false;
    act("volume", { value: Number($("volume").value) / 100 });
  });
  $("search").addEventListener("input", () => {
    clearTimeout(searchTimer);
    searchTimer = setTimeout(() => loadList(0, false, false), 250);
  });
  $("earlier").addEventListener("click", () => loadList(listOffset - PAGE, false, false));
  $("later").addEventListener("click", () => loadList(listOffset + listCount, false, false));
  $("jump").addEventListener("click", () => {
    clearTimeout(searchTimer);
    $("search").value = "";
    loadList(0, true, true);
  });
  $("bar").addEventListener("click", (event) => {
    if (!state || typeof state.duration !== "number" || state.state === "stopped") return;
    const box = $("track").getBoundingClientRect();
    const fraction = Math.min(1, Math.max(0, (event.clientX - box.left) / box.width));
    act("seek", { value: fraction * state.duration - position() });
  });

  const code = /pair=(\d{6})(?!\d)/.exec(location.hash);
  history.replaceState(null, "", location.pathname);
  if (code) {
    pair(code[1]).catch((error) => {
      if (key) {
        // The player's first refresh leaves this message standing.
        keepNotice = true;
        showPlayer();
      } else {
        showPairing();
      }
      notice(message(error));
    });
  } else if (key) {
    showPlayer();
  } else {
    showPairing();
  }
  document.addEventListener("visibilitychange", poll);
  setInterval(drawProgress, 250);
})();
