// A tag or topic window: its query names the tag or the topic.
import { params } from "../lib/app";
import { mount } from "../ui/mount";
import { TopicView } from "./topicView";

mount(() => <TopicView tag={params.get("tag")} title={params.get("title")} />);
