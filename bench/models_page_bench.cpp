// The models page over 2,000 and over 20,000 catalog models in the whole
// window (title bar, sidebar, the page in its scroll area, 1120 × 760), against
// a bare Qt window of the same size holding a line edit over a list of the
// same models, both measured in the same run.
//
// Each benchmark is one kind of UI-thread event, run as the event loop runs
// it: the change (a key pressed in the search field, a click on Copy, a
// download's reading, a catalog reply applied), then the posted events it
// leads to, timed in turns: the sync (the controller's coalesced `changed`),
// the layout requests, the paint of the window and the deletion of what was
// dropped. Anything the page builds on a later turn of the loop (cards built
// across turns) runs in further turns, each timed on its own. The longest
// turn is what the user can feel: the figure to keep under 4 ms.
//
// Events:
//   keystroke  a key typed or taken back in the Discover search field;
//   copy       Copy on a model chip (the copied mark moves between two cards);
//   progress   a reading of the running download (ten a second);
//   catalog    a catalog refresh applied (the catalog and the Discover rows
//              replaced by an equal reply);
//   mine       a reading of the download while the Mine list shows every
//              model installed;
//   sort       the sort's direction flipped (the same key chosen again);
//   filter     a task filter's answer applied (the rows of one task, then
//              all of them again), with the query that asked for it;
//   show       the page shown again, coming from the settings page.
// The peer, a line edit over a list view of the models through a filter
// model (Qt's own way to search a list), does the same to its list: filters
// its rows by the field's text, rewrites one or two rows' texts, refills the
// whole list, sorts it, or shows it again in place of another page.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QSortFilterProxyModel>
#include <QStringListModel>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "desktop/src/app/app.h"
#include "desktop/src/shell/root.h"
#include "desktop/src/rules/i18n.h"
#include "desktop/src/ui/theme.h"
#include "desktop/src/views/models/models.h"

namespace {

using namespace tavorin_desktop;
using Clock = std::chrono::steady_clock;

// The catalog sizes measured.
constexpr int kSizes[] = {2000, 20000};

data::Catalog catalog(int count) {
  const char* cats[] = {"translate", "asr", "ocr", "chat", "embed", "code_agent"};
  const char* quants[] = {"Q4_K_M", "Q8_0", "F16", "Q5_K_M"};
  data::Catalog out;
  for (int i = 0; i < count; ++i) {
    data::CatalogModel m;
    m.family = "family" + std::to_string(i / 8);
    m.tier = std::to_string((i / 4) % 2 ? 7 : 14) + "b";
    m.variant = m.tier + "-" + quants[i % 4];
    m.id = m.family + "-" + m.variant;
    m.category = cats[(i / 8) % 6];
    m.tasks = {m.category};
    m.params = m.tier;
    m.quant = quants[i % 4];
    m.size_bytes = uint64_t(1'000'000'000) + uint64_t(i) * 37'000'000;
    m.min_mac_gb = uint16_t(8 + i % 24);
    m.ready = true;
    m.note = "A balanced model for everyday work and long documents";
    m.memoryTier = i % 4 == 0 ? data::MemoryTier::Main : data::MemoryTier::None;
    m.fit.level = i % 5 == 0 ? data::FitLevel::Strained : data::FitLevel::Good;
    out.push_back(std::move(m));
  }
  return out;
}

// What one kind of event costs: the mean of the whole event (every turn),
// the mean of its longest turn and the worst turn seen.
struct Figures {
  double total_ns = 0;
  double longest_ns = 0;
  double worst_ns = 0;
  int turns = 0;  // turns per event, at most
};
// By event and catalog size.
std::map<std::pair<std::string, int>, Figures> g_ours, g_peer;

// Counts the events delivered, so a turn that delivered none ends an event.
struct Delivered : QObject {
  long n = 0;
  bool eventFilter(QObject*, QEvent*) override {
    ++n;
    return false;
  }
};
Delivered* g_delivered = nullptr;

struct Turns {
  double total = 0, longest = 0;
  int turns = 0;
};

// Runs `change` (the input event itself), then what it led to, one pass of
// the event loop at a time (posted events and due timers; what a pass posts
// waits for the next), until a pass finds nothing to deliver. Each is a turn.
Turns run_event(const std::function<void()>& change) {
  Turns t;
  auto time = [&](auto&& f) {
    const auto t0 = Clock::now();
    f();
    const double dt = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
    t.total += dt;
    t.longest = std::max(t.longest, dt);
    ++t.turns;
  };
  time(change);
  for (int pass = 0; pass < 200; ++pass) {
    const long before = g_delivered->n;
    time([] {
      QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    });
    if (g_delivered->n == before) {
      --t.turns;
      break;
    }
  }
  return t;
}

template <class Body>
void measure(benchmark::State& state, Figures& out, Body&& body) {
  double total = 0, longest = 0, worst = 0;
  int turns = 0;
  for (auto _ : state) {
    const Turns t = body();
    total += t.total;
    longest += t.longest;
    worst = std::max(worst, t.longest);
    turns = std::max(turns, t.turns);
  }
  out.total_ns = total / double(state.iterations());
  out.longest_ns = longest / double(state.iterations());
  out.worst_ns = worst;
  out.turns = turns;
  state.counters["longest_turn_ms"] = out.longest_ns / 1e6;
}

// ---- ours --------------------------------------------------------------------------------

struct Window {
  app::Desktop d{app::Prefs{}};
  std::unique_ptr<app::RootView> root;
  views::models::ModelsPage* page = nullptr;
  int pct = 0;
  data::Catalog fresh;

  Window(bool discover, int count) : fresh(catalog(count)) {
    ui::init_assets();
    app::install_views();
    d.account.signed_in = true;
    // As the controller takes a catalog read and a Discover answer: with the
    // chips' tasks and the groups worked out on the pool.
    data::Catalog list = fresh;
    auto tasks = models_text::catalog_tasks(list);
    d.models.replace_catalog(std::move(list), std::move(tasks));
    data::Catalog rows = fresh;
    auto grouped = models_text::group_rows(rows);
    d.models.replace_discover_rows(std::move(rows), std::move(grouped));
    d.models.discover_loaded = true;
    if (discover) {
      d.models.models_view = app::ModelsState::ModelsView::Discover;
    } else {
      for (const auto& m : d.models.catalog) d.models.installed_ids.insert(m.id);
      d.models.models_view = app::ModelsState::ModelsView::Mine;
      d.models.mine_tab = 1;
    }
    // A model of the first page downloads.
    d.models.download_model = d.models.catalog[1].id;
    d.models.download_progress = std::make_pair(std::string("1"), std::string("38.5"));
    d.models.expanded_group = d.models.catalog[0].family + ":" + d.models.catalog[0].variant;
    d.nav.page = app::Page::Models;
    root = std::make_unique<app::RootView>(d);
    root->setAttribute(Qt::WA_DontShowOnScreen);
    root->resize(1120, 760);
    root->show();
    settle();
    page = dynamic_cast<views::models::ModelsPage*>(root->page_view(app::Page::Models));
  }
  void settle() {
    d.notify();
    run_event([] {});
  }
  void tick() {
    pct = (pct + 1) % 100;
    d.models.download_progress = std::make_pair(std::to_string(pct), std::string("38.5"));
    d.notify();
  }
};

int count_of(const benchmark::State& state) { return int(state.range(0)); }

// Runs `f` on a thread of its own, as the pool parses a reply.
void on_other_thread(const std::function<void()>& f) { std::thread(f).join(); }

void key(QWidget* w, int k, const QString& text) {
  QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier, text);
  QCoreApplication::sendEvent(w, &press);
  QKeyEvent release(QEvent::KeyRelease, k, Qt::NoModifier, text);
  QCoreApplication::sendEvent(w, &release);
}

QWidget* search_field(Window& w) { return w.root->findChild<QWidget*>(QStringLiteral("models-search")); }

void BM_Ours_Keystroke(benchmark::State& state) {
  Window w(true, count_of(state));
  QWidget* field = search_field(w);
  field->setFocus();
  w.d.models.models_search_input.set_text(QStringLiteral("family1"));
  w.settle();
  int n = 0;
  measure(state, g_ours[{"keystroke", count_of(state)}], [&] {
    return run_event([&] {
      if (n++ % 2 == 0)
        key(field, Qt::Key_2, QStringLiteral("2"));
      else
        key(field, Qt::Key_Backspace, {});
    });
  });
}

void BM_Ours_Copy(benchmark::State& state) {
  Window w(true, count_of(state));
  const auto& c = w.d.models.catalog;
  const std::string keys[] = {"sub-" + c[8].family + ":" + c[8].variant, "sub-" + c[16].family + ":" + c[16].variant};
  int n = 0;
  measure(state, g_ours[{"copy", count_of(state)}], [&] {
    return run_event([&] {
      const int i = n++ % 2;
      w.d.models.copy_model_ref(keys[i], keys[i].substr(4));
    });
  });
}

void BM_Ours_Progress(benchmark::State& state) {
  Window w(true, count_of(state));
  measure(state, g_ours[{"progress", count_of(state)}], [&] { return run_event([&] { w.tick(); }); });
}

void BM_Ours_Catalog(benchmark::State& state) {
  Window w(true, count_of(state));
  measure(state, g_ours[{"catalog", count_of(state)}], [&] {
    // The reply arrives parsed on the pool (in that thread's memory):
    // making it is not UI work.
    data::Catalog a, b;
    std::shared_ptr<const models_text::CatalogTasks> tasks;
    std::shared_ptr<const models_text::GroupedRows> grouped;
    on_other_thread([&] {
      a = w.fresh, b = w.fresh;
      tasks = models_text::catalog_tasks(a);
      grouped = models_text::group_rows(b);
    });
    // As the controller applies a reply: the new list in place, the old one
    // freed on the pool.
    return run_event([&] {
      w.d.models.replace_catalog(std::move(a), std::move(tasks));
      w.d.models.replace_discover_rows(std::move(b), std::move(grouped));
      w.d.notify();
    });
  });
}

void BM_Ours_Mine(benchmark::State& state) {
  Window w(false, count_of(state));
  measure(state, g_ours[{"mine", count_of(state)}], [&] { return run_event([&] { w.tick(); }); });
}

void BM_Ours_Sort(benchmark::State& state) {
  Window w(true, count_of(state));
  measure(state, g_ours[{"sort", count_of(state)}], [&] {
    return run_event([&] { w.d.models.choose_discover_sort(w.d.models.discover_query.sort); });
  });
}

// The rows of one task, as the engine answers a task filter.
data::Catalog of_task(const data::Catalog& all, const std::string& task) {
  data::Catalog out;
  for (const auto& m : all)
    if (m.category == task) out.push_back(m);
  return out;
}

void BM_Ours_Filter(benchmark::State& state) {
  Window w(true, count_of(state));
  const data::Catalog chat = of_task(w.fresh, "chat");
  int n = 0;
  measure(state, g_ours[{"filter", count_of(state)}], [&] {
    const bool narrow = n++ % 2 == 0;
    // The answer arrives parsed on the pool: making it is not UI work.
    data::Catalog rows;
    std::shared_ptr<const models_text::GroupedRows> grouped;
    on_other_thread([&] {
      rows = narrow ? chat : w.fresh;
      grouped = models_text::group_rows(rows);
    });
    return run_event([&] {
      auto& m = w.d.models;
      if (narrow)
        m.discover_query.task = "chat";
      else
        m.discover_query.task.reset();
      m.discover_page = 0;
      m.replace_discover_rows(std::move(rows), std::move(grouped));
      w.d.notify();
    });
  });
}

void BM_Ours_Show(benchmark::State& state) {
  Window w(true, count_of(state));
  measure(state, g_ours[{"show", count_of(state)}], [&] {
    state.PauseTiming();
    w.d.nav.page = app::Page::Settings;
    w.settle();
    state.ResumeTiming();
    return run_event([&] {
      w.d.nav.page = app::Page::Models;
      w.d.notify();
    });
  });
}

// ---- the peer: a bare Qt window with a list of the same models ------------------------------

struct Bare {
  QWidget window;
  QStackedWidget* stack;
  QWidget* other;
  QWidget* list_page;
  QLineEdit* field;
  QListView* list;
  QStringListModel rows;
  QSortFilterProxyModel filter;
  QStringList texts, chat;
  int pct = 0;

  explicit Bare(int count) {
    for (const auto& m : catalog(count)) {
      texts << QString::fromStdString(m.family + ":" + m.variant + "  " + m.note);
      if (m.category == "chat") chat << texts.back();
    }
    window.setAttribute(Qt::WA_DontShowOnScreen);
    auto* outer = new QVBoxLayout(&window);
    stack = new QStackedWidget;
    outer->addWidget(stack);
    list_page = new QWidget;
    auto* l = new QVBoxLayout(list_page);
    field = new QLineEdit;
    list = new QListView;
    list->setUniformItemSizes(true);
    l->addWidget(field);
    l->addWidget(list, 1);
    other = new QWidget;
    stack->addWidget(list_page);
    stack->addWidget(other);
    rows.setStringList(texts);
    filter.setSourceModel(&rows);
    filter.setFilterCaseSensitivity(Qt::CaseInsensitive);
    list->setModel(&filter);
    QObject::connect(field, &QLineEdit::textChanged, &filter, &QSortFilterProxyModel::setFilterFixedString);
    window.resize(1120, 760);
    window.show();
    run_event([] {});
  }
  void set_row(int row, const QString& text) { rows.setData(rows.index(row), text); }
};

void BM_Bare_Keystroke(benchmark::State& state) {
  Bare b(count_of(state));
  b.field->setFocus();
  b.field->setText(QStringLiteral("family1"));
  run_event([] {});
  int n = 0;
  measure(state, g_peer[{"keystroke", count_of(state)}], [&] {
    return run_event([&] {
      if (n++ % 2 == 0)
        key(b.field, Qt::Key_2, QStringLiteral("2"));
      else
        key(b.field, Qt::Key_Backspace, {});
    });
  });
}

void BM_Bare_Copy(benchmark::State& state) {
  Bare b(count_of(state));
  int n = 0;
  measure(state, g_peer[{"copy", count_of(state)}], [&] {
    return run_event([&] {
      const bool first = n++ % 2 == 0;
      b.set_row(8, first ? QStringLiteral("copied") : b.texts[8]);
      b.set_row(16, first ? b.texts[16] : QStringLiteral("copied"));
    });
  });
}

void BM_Bare_Progress(benchmark::State& state) {
  Bare b(count_of(state));
  Figures& f = g_peer[{"progress", count_of(state)}];
  measure(state, f, [&] {
    return run_event([&] {
      b.pct = (b.pct + 1) % 100;
      b.set_row(1, QStringLiteral("Downloading %1% · 38.5 MB/s").arg(b.pct));
    });
  });
  g_peer[{"mine", count_of(state)}] = f;
}

void BM_Bare_Catalog(benchmark::State& state) {
  Bare b(count_of(state));
  measure(state, g_peer[{"catalog", count_of(state)}],
          [&] { return run_event([&] { b.rows.setStringList(b.texts); }); });
}

void BM_Bare_Sort(benchmark::State& state) {
  Bare b(count_of(state));
  int n = 0;
  measure(state, g_peer[{"sort", count_of(state)}], [&] {
    return run_event([&] { b.filter.sort(0, n++ % 2 == 0 ? Qt::DescendingOrder : Qt::AscendingOrder); });
  });
}

void BM_Bare_Filter(benchmark::State& state) {
  Bare b(count_of(state));
  int n = 0;
  measure(state, g_peer[{"filter", count_of(state)}], [&] {
    return run_event([&] { b.rows.setStringList(n++ % 2 == 0 ? b.chat : b.texts); });
  });
}

void BM_Bare_Show(benchmark::State& state) {
  Bare b(count_of(state));
  measure(state, g_peer[{"show", count_of(state)}], [&] {
    b.stack->setCurrentWidget(b.other);
    run_event([] {});
    return run_event([&] { b.stack->setCurrentWidget(b.list_page); });
  });
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int n : kSizes) b->Arg(n);
  b->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_Ours_Keystroke)->Apply(sizes);
BENCHMARK(BM_Ours_Copy)->Apply(sizes);
BENCHMARK(BM_Ours_Progress)->Apply(sizes);
BENCHMARK(BM_Ours_Catalog)->Apply(sizes);
BENCHMARK(BM_Ours_Mine)->Apply(sizes);
BENCHMARK(BM_Ours_Sort)->Apply(sizes);
BENCHMARK(BM_Ours_Filter)->Apply(sizes);
BENCHMARK(BM_Ours_Show)->Apply(sizes);
BENCHMARK(BM_Bare_Keystroke)->Apply(sizes);
BENCHMARK(BM_Bare_Copy)->Apply(sizes);
BENCHMARK(BM_Bare_Progress)->Apply(sizes);
BENCHMARK(BM_Bare_Catalog)->Apply(sizes);
BENCHMARK(BM_Bare_Sort)->Apply(sizes);
BENCHMARK(BM_Bare_Filter)->Apply(sizes);
BENCHMARK(BM_Bare_Show)->Apply(sizes);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  Delivered delivered;
  g_delivered = &delivered;
  app.installEventFilter(&delivered);
  // The window's own look: the application style, font, palette and style
  // sheet, as the program sets them before its window.
  tavorin_desktop::theme::inject();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (int n : kSizes) {
    std::printf("\nmodels page at %d catalog models against a bare Qt list window (1120 x 760), same run:\n", n);
    std::printf("  %-10s %9s %11s %9s %6s | %9s %11s %6s | %7s\n", "event", "ours ms", "longest ms", "worst ms",
                "turns", "bare ms", "longest ms", "turns", "ratio");
    for (const char* k : {"keystroke", "copy", "progress", "catalog", "mine", "sort", "filter", "show"}) {
      const auto o = g_ours.find({k, n});
      if (o == g_ours.end()) continue;
      const auto p = g_peer.find({k, n});
      const Figures& f = o->second;
      if (p == g_peer.end()) {
        std::printf("  %-10s %9.3f %11.3f %9.3f %6d\n", k, f.total_ns / 1e6, f.longest_ns / 1e6, f.worst_ns / 1e6,
                    f.turns);
        continue;
      }
      const Figures& b = p->second;
      std::printf("  %-10s %9.3f %11.3f %9.3f %6d | %9.3f %11.3f %6d | %7.2f\n", k, f.total_ns / 1e6,
                  f.longest_ns / 1e6, f.worst_ns / 1e6, f.turns, b.total_ns / 1e6, b.longest_ns / 1e6, b.turns,
                  f.longest_ns / b.longest_ns);
    }
  }
  std::printf("  (ms: the whole event, every turn; longest: its longest turn, mean over the events; worst: the\n"
              "   longest turn seen; ratio: our longest turn / the bare window's for the same event; the goal is\n"
              "   every longest turn <= 4 ms at 2,000 models and <= 8 ms at 20,000)\n");
  return 0;
}
