#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The toy catalogue built into the application: Video is one item (texts,
// the bundle names of its pictures and movie, its rank and counters) and
// Videos builds the two fixed lists of the seven items, in rank order for
// the banner and the ranking list and in recommendation order for the
// recommendation list. Nothing is read from a file or a server. An unset
// string is nil (no value), an unset number 0.
class Video
{
public:
    typedef std::optional<std::string> String;

    const String& title() const { return m_Title; }
    void setTitle(String value) { m_Title = std::move(value); }
    const String& text() const { return m_Text; }
    void setText(String value) { m_Text = std::move(value); }
    const String& content() const { return m_Content; }
    void setContent(String value) { m_Content = std::move(value); }
    const String& imgPath() const { return m_ImgPath; }
    void setImgPath(String value) { m_ImgPath = std::move(value); }
    const String& group() const { return m_Group; }
    void setGroup(String value) { m_Group = std::move(value); }
    const String& lImgPath() const { return m_LImgPath; }
    void setLImgPath(String value) { m_LImgPath = std::move(value); }
    const String& videoPath() const { return m_VideoPath; }
    void setVideoPath(String value) { m_VideoPath = std::move(value); }
    const String& category() const { return m_Category; }
    void setCategory(String value) { m_Category = std::move(value); }
    const String& BImgPath() const { return m_BImgPath; }
    void setBImgPath(String value) { m_BImgPath = std::move(value); }
    int32_t rank() const { return m_Rank; }
    void setRank(int32_t value) { m_Rank = value; }
    int32_t commentCount() const { return m_CommentCount; }
    void setCommentCount(int32_t value) { m_CommentCount = value; }
    int32_t praiseCount() const { return m_PraiseCount; }
    void setPraiseCount(int32_t value) { m_PraiseCount = value; }

private:
    String m_Title;
    String m_Text;
    String m_Content;
    String m_ImgPath;
    String m_Group;
    String m_LImgPath;
    String m_VideoPath;
    String m_Category;
    String m_BImgPath;
    int32_t m_Rank = 0;
    int32_t m_CommentCount = 0;
    int32_t m_PraiseCount = 0;
};

typedef std::shared_ptr<Video> VideoRef;
typedef std::shared_ptr<const std::vector<VideoRef>> VideoList;

class Videos
{
public:
    const VideoList& videos() const { return m_Videos; }
    void setVideos(VideoList value) { m_Videos = std::move(value); }

    // The seven items in rank order, without category and large picture.
    void initVideos();
    // The seven items with every property, in recommendation order: items
    // 7, 3, 1, 4, 6, 2, 5.
    void initRCVideos();

private:
    VideoList m_Videos;
};
