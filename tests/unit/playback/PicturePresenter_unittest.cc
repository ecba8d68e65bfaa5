#include "playback/PicturePresenter.h"

#include <gtest/gtest.h>
#include <vector>

#include "MediaFakes.h"
#include "TestSupport.h"

namespace {

constexpr int64_t kMs = 1000000;
constexpr uint64_t kFrame60 = 16666667;  // engine ticks of a 60 Hz frame (ns clock)

using Pictures = test::FakeOutput<VideoFrame, VideoFrame::Geometry, 30, PictureLimit>;

class PicturePresenterTest : public test::TrackedLeakCheck {
 protected:
  void TearDown() override {
    m_pictures.queue.Flush();  // the frames go back before the leak check
    test::TrackedLeakCheck::TearDown();
  }
  void Queue(std::initializer_list<int64_t> ms) {
    for (int64_t t : ms) m_pictures.Push(t * kMs, VideoFrame::Geometry{2, 2});
  }
  std::vector<int64_t> QueuedMs() {
    std::vector<int64_t> ms;
    for (uint32_t i = 0; VideoFrame* f = m_pictures.queue.Peek(i); ++i)
      ms.push_back(f->timestamp / kMs);
    return ms;
  }
  // Engine frames at 60 Hz until the pacer knows the interval.
  void LearnTheInterval() {
    for (int i = 0; i < 12; ++i) {
      m_ticks += kFrame60;
      m_presenter.OnEngineFrame(m_ticks);
    }
  }

  Pictures m_pictures;
  PicturePresenter m_presenter;
  uint64_t m_ticks = 1000000000;
};

struct DropCase {
  const char* name;
  std::vector<int64_t> queued;  // ms
  int64_t mediaMs;
  std::vector<int64_t> left;
};

void PrintTo(const DropCase& c, std::ostream* os) { *os << c.name; }

class PicturePresenterDropTest : public PicturePresenterTest,
                                 public ::testing::WithParamInterface<DropCase> {};

// Without an interval yet, a picture gives way once its successor's time
// has come; the latest due one stays at the front, and the first one while
// none is due.
TEST_P(PicturePresenterDropTest, KeepsTheLatestDuePictureAtTheFront) {
  const DropCase& c = GetParam();
  for (int64_t t : c.queued) m_pictures.Push(t * kMs, VideoFrame::Geometry{2, 2});
  m_presenter.DropLate(m_pictures.queue, c.mediaMs * kMs);
  EXPECT_EQ(QueuedMs(), c.left);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PicturePresenterDropTest,
    ::testing::Values(DropCase{"NoneDue", {100, 200}, 50, {100, 200}},
                      DropCase{"FirstDue", {100, 200}, 150, {100, 200}},
                      DropCase{"SecondDue", {100, 200, 300}, 200, {200, 300}},
                      DropCase{"AllButTheLastOverdue", {100, 200, 300}, 900, {300}},
                      DropCase{"Empty", {}, 900, {}}),
    [](const ::testing::TestParamInfo<DropCase>& info) { return info.param.name; });

// The last picture of a finished queue goes one step after it fell due, so
// it is shown once; one that falls due alone, in a queue still open, stays.
TEST_F(PicturePresenterTest, TheLastPictureOfAFinishedQueueGoesOneStepLater) {
  Queue({100});
  m_presenter.DropLate(m_pictures.queue, 200 * kMs);
  EXPECT_EQ(QueuedMs(), std::vector<int64_t>{100});
  m_pictures.queue.SetFinished();
  m_presenter.DropLate(m_pictures.queue, 200 * kMs);
  EXPECT_EQ(QueuedMs(), std::vector<int64_t>{100});  // found due: shown this step
  m_presenter.DropLate(m_pictures.queue, 217 * kMs);
  EXPECT_TRUE(QueuedMs().empty());
  EXPECT_EQ(m_pictures.returned.load(), 1);
}

// After a seek, pictures before the target (of the old position) go, even
// before any is due; without a seek (target 0) nothing is dropped so.
TEST_F(PicturePresenterTest, PicturesBeforeTheSeekTargetAreDropped) {
  Queue({100, 200, 1500, 1600});
  m_presenter.DropBeforeTheTarget(m_pictures.queue);
  EXPECT_EQ(QueuedMs().size(), 4u);
  m_presenter.OnSeek(1500 * kMs);
  m_presenter.DropBeforeTheTarget(m_pictures.queue);
  EXPECT_EQ(QueuedMs(), (std::vector<int64_t>{1500, 1600}));
}

// With the interval known (60 Hz: a lookahead of about 8 ms), a picture is
// taken by the frame whose middle it covers.
TEST_F(PicturePresenterTest, TheLookaheadTakesThePictureDueByTheFramesMiddle) {
  LearnTheInterval();
  Queue({0, 100, 200});
  m_presenter.DropLate(m_pictures.queue, 95 * kMs);
  EXPECT_EQ(QueuedMs().front(), 100);
}

struct DueCase {
  const char* name;
  std::vector<int64_t> queued;
  bool finished;
  int64_t mediaMs;
  bool holds;
};

void PrintTo(const DueCase& c, std::ostream* os) { *os << c.name; }

class PicturePresenterDueTest : public PicturePresenterTest,
                                public ::testing::WithParamInterface<DueCase> {};

// Every picture up to the due one is there once a later one is queued, or
// nothing more can come.
TEST_P(PicturePresenterDueTest, HoldsTheDuePicture) {
  const DueCase& c = GetParam();
  LearnTheInterval();
  for (int64_t t : c.queued) m_pictures.Push(t * kMs, VideoFrame::Geometry{2, 2});
  if (c.finished) m_pictures.queue.SetFinished();
  EXPECT_EQ(m_presenter.HoldsTheDuePicture(m_pictures.queue, c.mediaMs * kMs, m_ticks + kFrame60),
            c.holds);
}

INSTANTIATE_TEST_SUITE_P(Cases, PicturePresenterDueTest,
                         ::testing::Values(DueCase{"Empty", {}, false, 0, false},
                                           DueCase{"OnlyTheDueOne", {0}, false, 0, false},
                                           DueCase{"ALaterOne", {0, 100}, false, 0, true},
                                           DueCase{"TheNextIsWithinReach", {0, 5}, false, 0, false},
                                           DueCase{"Finished", {0}, true, 0, true}),
                         [](const ::testing::TestParamInfo<DueCase>& info) {
                           return info.param.name;
                         });

TEST_F(PicturePresenterTest, TheLastPictureDueIsOneWithNothingAfterIt) {
  EXPECT_FALSE(PicturePresenter::IsTheLastPictureDue(m_pictures.queue, 500 * kMs));
  Queue({100});
  EXPECT_FALSE(PicturePresenter::IsTheLastPictureDue(m_pictures.queue, 50 * kMs));
  EXPECT_TRUE(PicturePresenter::IsTheLastPictureDue(m_pictures.queue, 100 * kMs));
  Queue({200});
  EXPECT_FALSE(PicturePresenter::IsTheLastPictureDue(m_pictures.queue, 100 * kMs));
  m_pictures.queue.SetFinished();
  m_presenter.DropLate(m_pictures.queue, 300 * kMs);
  EXPECT_FALSE(PicturePresenter::IsTheLastPictureDue(m_pictures.queue, 300 * kMs));
}

}  // namespace
