<!DOCTYPE html>
<html lang="ko">
<head>
<meta charset="utf-8">
<title>Quillo 도움말</title>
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
    <h1>Quillo 도움말</h1>
    <h2>처음 설치한 뒤</h2>
    <p>작업 표시줄의 Quillo 아이콘을 누르고 <b>설정</b>을 선택하세요. 처음 관리자 비밀번호는 설명서에 적힌 기본 비밀번호이며,
       설정 창의 <b>비밀번호 변경</b>에서 꼭 바꿔 주세요.</p>
    <h2>사이트 차단</h2>
    <p>차단 사이트 목록에 있는 사이트, 유해 단어가 많은 페이지, 음란 이미지가 있는 페이지는 자동으로 닫히고 차단 안내 페이지가 열립니다.
       <b>허락된 사이트만 접속</b>을 선택하면 허용 목록과 추천 사이트에만 접속할 수 있습니다.</p>
    <h2>스팸메일 검사</h2>
    <p>설정 창에 한메일 계정을 등록하면 정해진 시간마다 스팸메일을 검사합니다. 자녀 계정의 스팸메일은 보관함에 모아 두며,
       부모님은 <b>스팸메일 보기</b>에서 내용을 확인하고 보낸 사람을 친구로 추가할 수 있습니다.</p>
    <h2>비밀번호를 잊으셨을 때</h2>
    <p>로그인 창의 <b>비밀번호발송(Email)</b>을 누르면 등록하신 이메일 주소로 비밀번호를 보내 드립니다.
       이메일을 받을 수 없다면 고객센터에서 재설정 코드를 안내받아 <b>비밀번호찾기</b> 프로그램에 입력하세요.</p>
    <h2>업데이트</h2>
    <p>로그온할 때마다 새 업데이트를 확인합니다. 설정 창의 <b>업데이트 확인</b>으로 언제든지 직접 확인할 수도 있습니다.</p>
  </section>
</main>
<footer>Copyright &copy; Nerova. Quillo 가족 안심 서비스</footer>
</body>
</html>
