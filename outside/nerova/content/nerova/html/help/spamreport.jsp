<!DOCTYPE html>
<html lang="ko">
<head>
<meta charset="utf-8">
<title>스팸메일 신고 - Quillo</title>
<link rel="stylesheet" href="/nerova/html/style.css">
</head>
<body>
<header class="top">
  <a class="brand" href="/">Nerova</a>
  <span class="tagline">우리 가족 인터넷 지킴이 Quillo</span>
  <nav>
    <a href="/nerova/nerova20/quillo/notice.html">공지사항</a>
    <a href="/nerova/html/quillo/help.jsp">도움말</a>
    <a href="/nerova/html/help/singo.jsp">유해사이트 신고</a>
    <a href="/nerova/html/help/spamreport.jsp">스팸메일 신고</a>
  </nav>
</header>
<main>
  <section class="card">
    <h1>스팸메일 신고</h1>
    {{#send}}<div class="error" style="background:#e8f6e8;border-color:#9fd19f;color:#1d5c1d">스팸메일 신고가 접수되었습니다. 감사합니다.</div>{{/send}}
    <p>Quillo가 걸러내지 못한 스팸메일을 알려 주시면 스팸 차단 규칙에 반영하겠습니다.</p>
    <form method="get" action="/nerova/html/help/spamreport.jsp">
      <input type="hidden" name="send" value="1">
      <div class="row"><label class="title" for="Email">내 이메일</label><input type="email" id="Email" name="Email" value="{{Email}}"></div>
      <div class="row"><label class="title" for="Sender">보낸 사람</label><input type="text" id="Sender" name="Sender" value="{{Sender}}" placeholder="spam@example.com"></div>
      <div class="row"><label class="title" for="Subject">메일 제목</label><input type="text" id="Subject" name="Subject" value="{{Subject}}"></div>
      <div class="row"><label class="title" for="Comment">내용</label><textarea id="Comment" name="Comment">{{Comment}}</textarea></div>
      <div class="buttons"><button class="button" type="submit">신고하기</button></div>
    </form>
  </section>
</main>
<footer>Copyright &copy; Nerova. Quillo 가족 안심 서비스</footer>
</body>
</html>
