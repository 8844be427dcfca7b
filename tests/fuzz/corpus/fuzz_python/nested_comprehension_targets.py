imngs
impdate({k: v for[ anrinate({k: v({k: v for[ arninate({k: v for[ ardate({k: e({k: v for[ anrinate({k: v({k: v for[ arninate({k: v for[ ardate({k: v for[ anrinate({k: v({k: v for[({k: v for[ ardate({k: e({k: v for[ anrinate({k: v({k: v for[ arninate({k: v for[ ardate({k: v for[ anrinate({k: v({k: v for[ arninate({k: v for[ v for[ anrinate({k: v({k: v for[ arninate({k: v for[ ardate({k: v fo# g
 Cô  arninate({k: v for[ v for[ anrinate({k: v({k: v for[ arninate({k: v for[ ardate({k: v fo# g
 Cô  r[ ak: v for[ anrinate({k: v({k: v fo
